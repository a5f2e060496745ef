#pragma once
// The overlay window: a transparent, undecorated, click-through, always-on-top web view labelled
// "overlay" over one monitor.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "shell/app.hpp"

namespace veyrola::overlay {

inline constexpr std::string_view kLabel = "overlay";
// The answer of `show_overlay` on a screen without a compositing manager. The control page shows
// it in its status line's place, so it says what to do in two short lines.
inline constexpr std::string_view kNeedsCompositor =
    "No compositing manager runs, so the overlay would black out the monitor. Start your desktop's compositor "
    "(or picom) and enable it again.";

Status show_overlay(shell::App& app, std::string_view url, std::uint64_t monitor_index, std::uint8_t opacity,
                    std::uint8_t volume, bool muted);
// Moves and sizes the window to cover monitor min(index, count - 1) of the shell's list.
Status place_overlay_on_monitor(shell::App& app, shell::Window& window, std::uint64_t monitor_index);
// Destroys the overlay window if it exists; no window is a success.
Status close_overlay(shell::App& app);

// The monitor index the overlay was last shown with, kept in the app's managed state.
struct OverlayPlacement {
  static constexpr std::string_view kTypeName = "OverlayPlacement";
  std::atomic<std::uint64_t> monitor_index{0};
};
// From now on, each change of the monitors places an open overlay again by the rule of a show:
// the chosen monitor while it is there, otherwise the last one. Called once, at setup.
void follow_monitor_changes(shell::App& app);

}  // namespace veyrola::overlay
