// PLACEHOLDER until its commands are built: track_event, track_startup_events, set_analytics_identity.
#include "app/commands.hpp"
namespace veyrola::app {
std::vector<Command> analytics_commands() { return {}; }
}  // namespace veyrola::app
