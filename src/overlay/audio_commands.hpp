#pragma once
// Volume, mute and opacity of the overlay: change the live setting, write the settings file, then
// apply the new state to the overlay page when the window exists (never before the file holds it).
#include <cstdint>
#include <functional>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::overlay {

// Each changes the live record at once and calls `done` once the file write has ended and the
// state has reached the overlay (on the settings writer's thread; at once when the lock is
// poisoned). The main thread never waits for the disk.
template <class T>
using Done = std::function<void(Result<T>)>;
void set_volume(shell::App& app, app::AppState& state, std::uint8_t volume, Done<void> done);
void set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity, Done<void> done);
void set_muted(shell::App& app, app::AppState& state, bool muted, Done<void> done);
void toggle_mute(shell::App& app, app::AppState& state, Done<bool> done);
void nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta, Done<std::uint8_t> done);

// The same, waiting for the outcome: never on the main thread (the overlay work may need it).
Status set_volume(shell::App& app, app::AppState& state, std::uint8_t volume);
Status set_opacity(shell::App& app, app::AppState& state, std::uint8_t opacity);
Status set_muted(shell::App& app, app::AppState& state, bool muted);
Result<bool> toggle_mute(shell::App& app, app::AppState& state);
Result<std::uint8_t> nudge_volume(shell::App& app, app::AppState& state, std::int8_t delta);

// stored + delta limited to 0-100.
std::uint8_t nudged_volume(std::uint8_t stored, std::int8_t delta);

}  // namespace veyrola::overlay
