// PLACEHOLDER until its commands are built: check_for_update, install_update.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> update_commands() { return {}; }
}  // namespace veyrola::app
