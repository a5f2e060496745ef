// PLACEHOLDER until its commands are built: list_monitors, show_overlay, close_overlay, toggle_overlay, confirm_overlay, set_opacity, set_volume, set_muted, toggle_mute, nudge_volume.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> overlay_commands() { return {}; }
}  // namespace veyrola::app
