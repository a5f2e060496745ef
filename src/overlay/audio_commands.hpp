#pragma once
// Volume, mute and opacity of the overlay: change the live setting, write the settings file, then
// apply the new state to the overlay page when the window exists.
#include <cstdint>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::overlay {

Status set_volume(shell::App& app, app::AppState& state, std::uint8_t volume);
Status set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity);
Status set_muted(shell::App& app, app::AppState& state, bool muted);
Result<bool> toggle_mute(shell::App& app, app::AppState& state);
Result<std::uint8_t> nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta);

// stored + delta limited to 0-100.
std::uint8_t nudged_volume(std::uint8_t stored, std::int8_t delta);

}  // namespace veyrola::overlay
