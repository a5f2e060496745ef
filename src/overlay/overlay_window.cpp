#include "overlay/overlay.hpp"

#include "support/log.hpp"

namespace veyrola::overlay {

Status close_overlay(shell::App& app) {
  auto window = app.get_window(kLabel);
  if (!window) return {};
  log::info(log::target::overlay, "close_overlay: destroying overlay window (socket closes \u2192 channel offline)");
  return window->destroy();
}

}  // namespace veyrola::overlay
