// PLACEHOLDER: replaced by the dispatcher.
#include "app/commands.hpp"
namespace veyrola::app {
const std::vector<Command>& command_table() { static std::vector<Command> t; return t; }
bool invoke_handler(shell::App&, shell::Invoke&) { return false; }
}  // namespace veyrola::app
