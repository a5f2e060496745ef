/*
 * Brings the overlay page back after it ends and gives up when that happens too often.
 * `watch_overlay_page` turns the window's event into a worker task running `overlay_page_ended`,
 * which counts recent reloads and either schedules `reload_page` or calls `turn_off`. The count
 * lives in the app's managed state, so it carries over when the window is replaced.
 * `renew_reload_allowance` empties it, and the next end counts as the first again.
 */
#include "overlay/overlay_recovery.hpp"

#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "app/state.hpp"
#include "overlay/overlay.hpp"
#include "support/log.hpp"

namespace veyrola::overlay {
namespace {

using Clock = std::chrono::steady_clock;

// When the page was last reloaded, within the last minute.
struct OverlayReloads {
  static constexpr std::string_view kTypeName = "OverlayReloads";
  std::mutex mutex;
  // Oldest first, so expired entries are removed from the front; guarded by `mutex`.
  std::deque<Clock::time_point> recent;
};

std::shared_ptr<OverlayReloads> reloads(shell::App& app) {
  app.manage(std::make_shared<OverlayReloads>());  // the first caller's stays
  return app.state<OverlayReloads>();
}

// Loads the page again from the settings, unless the overlay went off meanwhile or a show (the
// user's F9) has put a live page there already.
void reload_page(shell::App& app) {
  auto state = app.try_state<app::AppState>();
  if (!state || !state->overlay_enabled.load()) return;
  // A missing window or one whose page has ended goes on to the reload; a live page is left alone.
  if (auto window = app.get_window(kLabel); window && !window->page_ended()) return;
  app::Settings settings;
  {
    auto guard = state->settings.lock();
    if (guard.poisoned()) return;
    // Copied so that the lock is released before `show_overlay`, which does slow window work.
    settings = *guard;
  }
  if (auto shown = show_overlay(app, settings.url, settings.monitor_index, settings.opacity, settings.volume,
                                settings.muted);
      !shown)
    log::warn(log::target::overlay, "overlay page not loaded again: {}", shown.error());
}

void turn_off(shell::App& app, app::AppState& state, std::string_view reason) {
  log::warn(log::target::overlay,
            "overlay page ended ({}) more than {} times within {} s: turning the overlay off", reason,
            kReloadsPerMinute, kReloadWindow.count());
  // Cleared before closing, so a reload still waiting out its delay finds the overlay off and does
  // not open it again.
  state.overlay_enabled.store(false);
  if (auto closed = close_overlay(app); !closed)
    log::warn(log::target::overlay, "overlay not closed: {}", closed.error());
  shell::Json payload = shell::Json::object();
  payload["reason"] = std::string(reason);
  payload["message"] = stopped_message(reason);
  (void)app.emit(kStoppedEvent, payload);
}

}  // namespace

std::string stopped_message(std::string_view reason) {
  return fmt::format("The overlay page stopped working again and again (its last end: {}), so the overlay was "
                     "turned off. Turn it on again when the page works.",
                     reason);
}

void renew_reload_allowance(shell::App& app) {
  auto record = reloads(app);
  std::lock_guard lock(record->mutex);
  record->recent.clear();
}

void watch_overlay_page(shell::App& app, const std::shared_ptr<shell::Window>& window) {
  // A strong pointer inside the window's own handler would keep the window alive.
  std::weak_ptr<shell::Window> watched = window;
  window->on_window_event([&app, watched](shell::WindowEvent event) {
    if (event != shell::WindowEvent::PageEnded) return;
    auto w = watched.lock();
    // The window may be gone by now or give no reason; the text then falls back to "ended".
    const std::string reason = w ? w->page_ended().value_or("ended") : "ended";
    // Window work waits for the main thread, where this runs: the rest is a worker's.
    app.runtime().spawn([&app, reason] { overlay_page_ended(app, reason); });
  });
}

void overlay_page_ended(shell::App& app, std::string_view reason) {
  auto state = app.try_state<app::AppState>();
  if (!state || !state->overlay_enabled.load()) {
    log::info(log::target::overlay, "overlay page ended ({}) while the overlay is off", reason);
    return;
  }
  auto record = reloads(app);
  std::size_t earlier;
  {
    std::lock_guard lock(record->mutex);
    const auto now = Clock::now();
    while (!record->recent.empty() && now - record->recent.front() >= kReloadWindow) record->recent.pop_front();
    // Counted before this end is added. At the limit nothing is added, so the list holds at most
    // `kReloadsPerMinute` entries and a refused reload does not lengthen the block.
    earlier = record->recent.size();
    if (earlier < kReloadsPerMinute) record->recent.push_back(now);
  }
  if (earlier >= kReloadsPerMinute) {
    turn_off(app, *state, reason);
    return;
  }
  // Doubles with each reload still in the window: 0, 1 and 2 earlier ones wait 1, 2 and 4 times
  // `kReloadBackoff`.
  const auto wait = kReloadBackoff * (1 << earlier);
  log::warn(log::target::overlay, "overlay page ended ({}): loading it again in {} ms", reason, wait.count());
  // The delay runs as a main-thread timer, so no worker is held up by it, and the reload itself
  // moves to a worker. `reload_page` checks the state again because it may have changed during the
  // wait.
  app.run_on_main_after(wait, [&app] { app.runtime().spawn([&app] { reload_page(app); }); });
}

}  // namespace veyrola::overlay
