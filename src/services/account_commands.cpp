// PLACEHOLDER until its commands are built: session_token, logout, start_login, bootstrap, get_config.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> account_commands() { return {}; }
}  // namespace veyrola::app
