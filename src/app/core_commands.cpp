// PLACEHOLDER until its commands are built: app_env, overlay_shown, load_settings, save_settings.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> core_commands() { return {}; }
}  // namespace veyrola::app
