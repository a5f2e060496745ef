#pragma once
// The control window's own operations: sizing it to the page, and the way back from the overlay.
#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::app {

inline constexpr double kControlWidth = 607.0;  // logical pixels, fixed
inline constexpr double kMaxWindowPixels = 32767.0;  // physical pixels, either way

// Keeps the width at 607 logical pixels and sets the height to the current one plus `delta`
// (logical pixels); the user cannot resize the window afterwards, whatever happened.
Status grow_window(shell::App& app, double delta);
// Closes the overlay, brings the control window back and clears `overlay_enabled`.
Status back_to_settings(shell::App& app, AppState& state);

}  // namespace veyrola::app
