/*
 * Changes volume, opacity or mute in the settings and carries the outcome to the overlay page. The
 * asynchronous functions give `change_then_apply` two callbacks: one edits the record, the other
 * gets the settings handed back after the write and applies them. The forms without a callback run
 * these through `waited` and block until the answer arrives.
 */
#include "overlay/audio_commands.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "app/settings.hpp"
#include "overlay/overlay.hpp"
#include "overlay/page_scripts.hpp"

namespace veyrola::overlay {
namespace {

// Applies the audio state and, when it reached the page, shows the text (if any).
Status apply_audio_to_overlay(shell::App& app, const app::Settings& s, std::string_view osd = {}) {
  auto window = app.get_window(kLabel);
  // No overlay window is a success: the setting is already saved and there is nothing to update.
  if (!window) return {};
  if (auto ok = apply_audio(*window, s.volume, s.muted); !ok) return ok;
  // The result is dropped on purpose: a text that could not be shown does not make the applied
  // change a failure.
  if (!osd.empty()) (void)show_osd(*window, osd);
  return {};
}

// The pattern of all five: change the live record now; once the write has ended, apply the new
// state to the overlay (only after a successful write) and answer.
template <class T>
void change_then_apply(shell::App& app, app::AppState& state, std::function<void(app::Settings&)> change,
                       std::function<Result<T>(const app::Settings&)> apply, Done<T> done) {
  // Both callbacks move into the continuation because it can run after this function has returned.
  // `app` is captured by reference in the callers' lambdas, so it must outlive the write.
  app::change_settings(app, state, change, [apply = std::move(apply), done = std::move(done)](Result<app::Settings> s) {
    if (!s) return done(fail(s.error()));
    done(apply(*s));
  });
}

// Runs an asynchronous form to its outcome.
template <class T>
Result<T> waited(const std::function<void(Done<T>)>& start) {
  // Shared because `std::function` needs a copyable callable and a promise can only be moved.
  auto outcome = std::make_shared<std::promise<Result<T>>>();
  auto answer = outcome->get_future();
  start([outcome](Result<T> r) { outcome->set_value(std::move(r)); });
  // `start` must see to it that its callback runs exactly once. A second call would throw in
  // `set_value`, and a callback that is dropped leaves this waiting, as the local `outcome` keeps
  // the promise alive.
  return answer.get();
}

}  // namespace

std::uint8_t nudged_volume(std::uint8_t stored, std::int8_t delta) {
  // Summed as int so that nothing wraps before the limit: 95 + 10 = 105 gives 100, and 3 - 5 = -2
  // gives 0, where an 8-bit sum would have become 254.
  int sum = static_cast<int>(stored) + static_cast<int>(delta);
  return static_cast<std::uint8_t>(std::clamp(sum, 0, 100));
}

void set_volume(shell::App& app, app::AppState& state, std::uint8_t volume, Done<void> done) {
  // The type rules out negative values, so an upper limit is enough: 130 is stored as 100.
  change_then_apply<void>(
      app, state, [volume](app::Settings& r) { r.volume = std::min<std::uint8_t>(volume, 100); },
      [&app](const app::Settings& s) { return apply_audio_to_overlay(app, s); }, std::move(done));
}

void set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity, Done<void> done) {
  change_then_apply<void>(
      app, state, [opacity](app::Settings& r) { r.opacity = std::min<std::uint8_t>(opacity, 100); },
      [&app](const app::Settings& s) -> Status {
        if (auto window = app.get_window(kLabel)) return apply_opacity(*window, s.opacity);
        return {};
      },
      std::move(done));
}

void set_muted(shell::App& app, app::AppState& state, bool muted, Done<void> done) {
  change_then_apply<void>(
      app, state, [muted](app::Settings& r) { r.muted = muted; },
      [&app](const app::Settings& s) { return apply_audio_to_overlay(app, s); }, std::move(done));
}

void toggle_mute(shell::App& app, app::AppState& state, Done<bool> done) {
  // The flip reads the live record itself, so the caller needs no knowledge of the present state.
  change_then_apply<bool>(
      app, state, [](app::Settings& r) { r.muted = !r.muted; },
      [&app](const app::Settings& s) -> Result<bool> {
        // An error from the page is passed on, but the flip stays saved; nothing here takes it
        // back.
        if (auto ok = apply_audio_to_overlay(app, s, s.muted ? "MUTED" : "SOUND ON"); !ok) return fail(ok.error());
        return s.muted;
      },
      std::move(done));
}

void nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta, Done<std::uint8_t> done) {
  change_then_apply<std::uint8_t>(
      app, state, [delta](app::Settings& r) { r.volume = nudged_volume(r.volume, delta); },
      [&app](const app::Settings& s) -> Result<std::uint8_t> {
        // Shows the stored value, not the requested step: 98 nudged by 5 reads "VOLUME 100%".
        if (auto ok = apply_audio_to_overlay(app, s, fmt::format("VOLUME {}%", s.volume)); !ok) return fail(ok.error());
        return s.volume;
      },
      std::move(done));
}

Status set_volume(shell::App& app, app::AppState& state, std::uint8_t volume) {
  // Capturing by reference is fine here because `waited` calls this lambda before it returns.
  return waited<void>([&](Done<void> d) { set_volume(app, state, volume, std::move(d)); });
}
Status set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity) {
  return waited<void>([&](Done<void> d) { set_opacity(app, state, opacity, std::move(d)); });
}
Status set_muted(shell::App& app, app::AppState& state, bool muted) {
  return waited<void>([&](Done<void> d) { set_muted(app, state, muted, std::move(d)); });
}
Result<bool> toggle_mute(shell::App& app, app::AppState& state) {
  return waited<bool>([&](Done<bool> d) { toggle_mute(app, state, std::move(d)); });
}
Result<std::uint8_t> nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta) {
  return waited<std::uint8_t>([&](Done<std::uint8_t> d) { nudge_volume(app, state, delta, std::move(d)); });
}

}  // namespace veyrola::overlay
