/*
 * Flips the enabled flag first and lets the window follow it, putting the flag back to off when
 * showing fails. Toggling does nothing until the confirmed flag is set, which confirming does only
 * after the overlay has been shown. Switching off leaves the window up for the goodbye delay, and
 * a detached thread then closes it unless the flag has come on again meanwhile. The settings are
 * copied under their lock, which is released before the overlay is shown.
 */
#include "overlay/overlay_switch.hpp"

#include <system_error>
#include <thread>

#include "app/settings.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_recovery.hpp"
#include "overlay/page_scripts.hpp"
#include "support/log.hpp"
#include "support/panic.hpp"

namespace veyrola::overlay {
namespace {

constexpr const char* kPoisoned = "settings lock poisoned";

void osd_if_open(shell::App& app, std::string_view text) {
  if (auto window = app.get_window(kLabel)) (void)show_osd(*window, text);
}

}  // namespace

// The flag is read after the sleep, not before: off and on again within 750 ms leaves the same
// window in use. When two goodbyes overlap, the later one may find no window, which close_overlay
// counts as success.
void overlay_goodbye_close(shell::App& app) {
  std::this_thread::sleep_for(kGoodbyeDelay);
  auto state = app.state<app::AppState>();
  if (!state->overlay_enabled.load()) {
    if (auto closed = close_overlay(app); !closed)
      log::warn(log::target::commands, "toggle_overlay: close_overlay failed: {}", closed.error());
  } else {
    log::info(log::target::commands, "toggle_overlay: overlay re-enabled during goodbye \u2014 keeping window");
  }
}

Status toggle_overlay(shell::App& app, app::AppState& state) {
  if (!state.overlay_confirmed.load()) return {};
  // One read-modify-write, so two simultaneous toggles always take opposite branches.
  bool was_enabled = state.overlay_enabled.load();
  // A failed exchange reloads was_enabled with the current value, so the loop needs no body;
  // afterwards it holds the state before the flip.
  while (!state.overlay_enabled.compare_exchange_weak(was_enabled, !was_enabled)) {
  }
  if (was_enabled) {
    osd_if_open(app, "OVERLAY DISABLED");
    // The page goes after the goodbye: the view that takes its place starts meanwhile.
    if (auto window = app.get_window(kLabel)) (void)window->ready_successor();
    try {
      // The thread keeps only a reference, so app must outlive the delay.
      std::thread([&app] { overlay_goodbye_close(app); }).detach();
    } catch (const std::system_error& e) {
      panic(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
  }

  app::Settings settings;
  {
    auto guard = state.settings.lock();
    if (guard.poisoned()) {
      // The flip above already said on; each failure from here must undo it, or the next toggle
      // would switch off an overlay that never appeared.
      state.overlay_enabled.store(false);
      return fail(kPoisoned);
    }
    settings = *guard;
  }
  renew_reload_allowance(app);
  if (auto shown = show_overlay(app, settings.url, settings.monitor_index, settings.opacity, settings.volume,
                                settings.muted);
      !shown) {
    state.overlay_enabled.store(false);
    // A hotkey or the tray asked, most likely with the control window out of sight: the desktop
    // says why nothing appeared.
    app.notify("The overlay stayed off", shown.error());
    return shown;
  }
  osd_if_open(app, "OVERLAY ENABLED");
  return {};
}

Status confirm_overlay(shell::App& app, app::AppState& state, std::string_view url, std::uint64_t monitor_index) {
  auto copy = app::take_settings_change(state, [&](app::Settings& live) {
    live.url = std::string(url);
    live.monitor_index = monitor_index;
  });
  if (!copy) return fail(copy.error());
  if (auto saved = app::persist_settings(app, state, *copy); !saved) return saved;

  // Set before showing, because overlay_page_ended ignores a page that ends while the flag is off.
  state.overlay_enabled.store(true);
  renew_reload_allowance(app);
  const auto& s = copy->settings;
  if (auto shown = show_overlay(app, url, monitor_index, s.opacity, s.volume, s.muted); !shown) {
    state.overlay_enabled.store(false);
    return shown;
  }
  // Comes last, so a first confirm that fails leaves toggling disabled, although the address and
  // monitor are already saved.
  state.overlay_confirmed.store(true);
  if (auto control = app.get_window("control")) return control->hide();
  return {};
}

Status show_overlay_command(shell::App& app, app::AppState& state, std::string_view url, std::uint64_t monitor_index,
                            std::uint8_t opacity) {
  std::uint8_t volume;
  bool muted;
  {
    auto guard = state.settings.lock();
    if (guard.poisoned()) return fail(kPoisoned);
    volume = guard->volume;
    muted = guard->muted;
  }
  return show_overlay(app, url, monitor_index, opacity, volume, muted);
}

Status close_overlay_command(shell::App& app) { return close_overlay(app); }

}  // namespace veyrola::overlay
