#pragma once
// Turning the overlay on and off: the two flags of AppState, the saved page and monitor, and the
// delayed close that lets "OVERLAY DISABLED" be seen before the window goes.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::overlay {

inline constexpr std::chrono::milliseconds kGoodbyeDelay{750};

Status toggle_overlay(shell::App& app, app::AppState& state);
Status confirm_overlay(shell::App& app, app::AppState& state, std::string_view url, std::uint64_t monitor_index);
// Shows or closes the window only: no flag and no setting changes.
Status show_overlay_command(shell::App& app, app::AppState& state, std::string_view url, std::uint64_t monitor_index,
                            std::uint8_t opacity);
Status close_overlay_command(shell::App& app);
// Body of the detached thread started when the overlay goes off.
void overlay_goodbye_close(shell::App& app);

}  // namespace veyrola::overlay
