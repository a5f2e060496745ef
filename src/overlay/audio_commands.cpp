#include "overlay/audio_commands.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "app/settings.hpp"
#include "overlay/overlay.hpp"
#include "overlay/page_scripts.hpp"

namespace veyrola::overlay {
namespace {

using app::change_settings;  // lock, change, copy, unlock, write in order; the overlay comes after

// Applies the audio state and, when it reached the page, shows the text (if any).
Status apply_audio_to_overlay(shell::App& app, const app::Settings& s, std::string_view osd = {}) {
  auto window = app.get_window(kLabel);
  if (!window) return {};
  if (auto ok = apply_audio(*window, s.volume, s.muted); !ok) return ok;
  if (!osd.empty()) (void)show_osd(*window, osd);
  return {};
}

}  // namespace

std::uint8_t nudged_volume(std::uint8_t stored, std::int8_t delta) {
  int sum = static_cast<int>(stored) + static_cast<int>(delta);
  return static_cast<std::uint8_t>(std::clamp(sum, 0, 100));
}

Status set_volume(shell::App& app, app::AppState& state, std::uint8_t volume) {
  auto s = change_settings(app, state, [&](app::Settings& r) { r.volume = std::min<std::uint8_t>(volume, 100); });
  if (!s) return fail(s.error());
  return apply_audio_to_overlay(app, *s);
}

Status set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity) {
  auto s = change_settings(app, state, [&](app::Settings& r) { r.opacity = std::min<std::uint8_t>(opacity, 100); });
  if (!s) return fail(s.error());
  if (auto window = app.get_window(kLabel)) return apply_opacity(*window, s->opacity);
  return {};
}

Status set_muted(shell::App& app, app::AppState& state, bool muted) {
  auto s = change_settings(app, state, [&](app::Settings& r) { r.muted = muted; });
  if (!s) return fail(s.error());
  return apply_audio_to_overlay(app, *s);
}

Result<bool> toggle_mute(shell::App& app, app::AppState& state) {
  auto s = change_settings(app, state, [](app::Settings& r) { r.muted = !r.muted; });
  if (!s) return fail(s.error());
  if (auto ok = apply_audio_to_overlay(app, *s, s->muted ? "MUTED" : "SOUND ON"); !ok) return fail(ok.error());
  return s->muted;
}

Result<std::uint8_t> nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta) {
  auto s = change_settings(app, state, [&](app::Settings& r) { r.volume = nudged_volume(r.volume, delta); });
  if (!s) return fail(s.error());
  if (auto ok = apply_audio_to_overlay(app, *s, fmt::format("VOLUME {}%", s->volume)); !ok) return fail(ok.error());
  return s->volume;
}

}  // namespace veyrola::overlay
