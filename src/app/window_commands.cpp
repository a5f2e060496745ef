// PLACEHOLDER until its commands are built: reregister_hotkeys, get_autostart, set_autostart, grow_window, back_to_settings.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> window_commands() { return {}; }
}  // namespace veyrola::app
