#include "app/window_control.hpp"

#include <algorithm>

#include "overlay/overlay.hpp"

namespace veyrola::app {

Status grow_window(shell::App& app, double delta) {
  auto window = app.get_window("control");
  if (!window) return fail("no control window");
  auto scale = window->scale_factor();
  if (!scale) return fail(scale.error());
  auto inner = window->inner_size();
  if (!inner) return fail(inner.error());
  (void)window->set_resizable(true);
  // Any delta the page sends ends within what a window can be: X11 sizes are 16-bit, and GDK
  // keeps them in the signed range.
  const double height = std::clamp(static_cast<double>(inner->height) / *scale + delta, 1.0, kMaxWindowPixels / *scale);
  auto resized = window->set_logical_size(kControlWidth, height);
  (void)window->set_resizable(false);
  return resized;
}

Status back_to_settings(shell::App& app, AppState& state) {
  if (auto closed = overlay::close_overlay(app); !closed) return closed;
  if (auto control = app.get_window("control")) {
    if (auto shown = control->show(); !shown) return shown;
    (void)control->unminimize();
    (void)control->set_focus();
  }
  state.overlay_enabled.store(false);
  return {};
}

}  // namespace veyrola::app
