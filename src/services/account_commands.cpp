// The account commands: the session token, sign-out, sign-in, the per-user bootstrap and the
// remote configuration. Sign-in, bootstrap and configuration are operations: they answer when the
// network (or the person in the browser) does.
#include "app/commands.hpp"
#include "services/bootstrap.hpp"
#include "services/desktop_config.hpp"
#include "services/session_store.hpp"
#include "services/sign_in.hpp"

namespace veyrola::app {
namespace {
// The build's service settings, unless a test has registered its own in the managed state.
template <class Options>
Options configured(shell::App& app) {
  if (auto options = app.try_state<Options>()) return *options;
  return Options::defaults();
}
}  // namespace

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
      operation("start_login",
                [](CommandCall& call, Done<Json> answer) {
                  auto state = call.state();
                  if (!state) return answer(fail(state.error()));
                  services::start_login(call.app(), **state, configured<services::SignInOptions>(call.app()),
                                        std::move(answer));
                }),
      operation("bootstrap",
                [](CommandCall& call, Done<Json> answer) {
                  auto state = call.state();
                  if (!state) return answer(fail(state.error()));
                  services::bootstrap(call.app(), **state, configured<services::ServiceOptions>(call.app()),
                                      std::move(answer));
                }),
      operation("get_config",
                [](CommandCall& call, Done<Json> answer) {
                  auto state = call.state();
                  if (!state) return answer(fail(state.error()));
                  services::get_config(call.app().runtime(), **state, configured<services::ServiceOptions>(call.app()),
                                       std::move(answer));
                }),
  };
}

}  // namespace veyrola::app
