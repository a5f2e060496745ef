// The account commands: the session token, sign-out, sign-in, the per-user bootstrap and the
// remote configuration.
#include "app/commands.hpp"
#include "services/bootstrap.hpp"
#include "services/desktop_config.hpp"
#include "services/session_store.hpp"
#include "services/sign_in.hpp"

namespace veyrola::app {

std::vector<Command> account_commands() {
  return {
      {"session_token", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return services::session_token(call.app(), **state);
       }},
      {"logout", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         services::logout(call.app(), **state);
         return nullptr;
       }},
      {"start_login", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return services::start_login(call.app(), **state, services::SignInOptions::defaults());
       }},
      {"bootstrap", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return services::bootstrap(call.app(), **state, services::ServiceOptions::defaults());
       }},
      {"get_config", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return services::get_config(**state, services::ServiceOptions::defaults());
       }},
  };
}

}  // namespace veyrola::app
