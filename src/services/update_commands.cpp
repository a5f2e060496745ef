// check_for_update and install_update: operations on the run time, answered when the manifest
// fetch or the download (and install) completes.
#include "app/commands.hpp"
#include "services/update.hpp"

namespace veyrola::app {

std::vector<Command> update_commands() {
  return {
      operation("check_for_update",
                [](CommandCall& call, Done<Json> answer) {
                  auto state = call.state();
                  if (!state) return answer(std::unexpected(state.error()));
                  services::check_for_update(call.app(), **state, std::move(answer));
                }),
      operation("install_update",
                [](CommandCall& call, Done<Json> answer) {
                  auto state = call.state();
                  if (!state) return answer(std::unexpected(state.error()));
                  services::install_update(call.app(), **state, std::move(answer));
                }),
  };
}

}  // namespace veyrola::app
