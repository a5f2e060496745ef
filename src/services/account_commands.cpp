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

// A keyring call can wait on an unlock prompt for as long as the user takes: the body runs on the
// run time's ordered lane (never the main loop, never a worker), in the order the page asked, and
// the page gets its answer when the keyring answers.
CommandBody on_keyring_lane(Result<Json> (*body)(shell::App&, AppState&)) {
  return [body](CommandCall& call) -> Result<Json> {
    auto state = call.state();
    if (!state) return fail(state.error());
    call.app().runtime().spawn_ordered(
        [&app = call.app(), state = *state, reply = call.answer_later(), body] { answer(*reply, body(app, *state)); });
    return Json(nullptr);
  };
}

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
       on_keyring_lane([](shell::App& app, AppState& state) -> Result<Json> { return services::session_token(app, state); })},
      {"logout", RunsOn::Main, on_keyring_lane([](shell::App& app, AppState& state) -> Result<Json> {
         services::logout(app, state);
         return nullptr;
       })},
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
