// check_for_update and install_update: worker commands, both answered from the run time.
#include "app/commands.hpp"
#include "services/update.hpp"

namespace veyrola::app {

std::vector<Command> update_commands() {
  return {
      {"check_for_update", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return std::unexpected(state.error());
         return services::check_for_update(call.app(), **state);
       }},
      {"install_update", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return std::unexpected(state.error());
         return services::install_update(call.app(), **state);
       }},
  };
}

}  // namespace veyrola::app
