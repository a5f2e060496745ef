// track_event, track_startup_events and set_analytics_identity: main-thread commands that only
// start network tasks.
#include "app/commands.hpp"
#include "services/analytics.hpp"

namespace veyrola::app {

// Each handler takes the state first and then its arguments in the order written, so the first one
// that fails decides the error and no service is called.
std::vector<Command> analytics_commands() {
  return {
      {"track_event", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return std::unexpected(state.error());
         auto name = call.arg<std::string>("name");
         if (!name) return std::unexpected(name.error());
         auto props = call.arg<Json>("props");
         if (!props) return std::unexpected(props.error());
         // The reply is null as soon as `track` returns; it says nothing about the event reaching
         // a server.
         services::track(call.app(), **state, *name, std::move(*props));
         return Json(nullptr);
       }},
      {"track_startup_events", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return std::unexpected(state.error());
         // `answer_later` runs while `call` is still alive and its handle is captured by value, so
         // the callback never touches `call` after the handler has returned.
         services::track_startup_events(call.app(), **state, [reply = call.answer_later()](const Status& done) {
           answer(*reply, done ? Result<Json>(nullptr) : std::unexpected(done.error()));
         });
         return Json(nullptr);
       }},
      {"set_analytics_identity", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return std::unexpected(state.error());
         auto user_id = call.arg<std::string>("userId");
         if (!user_id) return std::unexpected(user_id.error());
         // Two layers: the outer result fails when the argument cannot be read, while the inner
         // optional may be empty and is passed on as it is.
         auto user_name = call.arg<std::optional<std::string>>("userName");
         if (!user_name) return std::unexpected(user_name.error());
         auto internal_user_id = call.arg<std::optional<std::string>>("internalUserId");
         if (!internal_user_id) return std::unexpected(internal_user_id.error());
         // This service returns its outcome directly, so a failure becomes the command's own
         // error.
         if (auto done = services::set_analytics_identity(call.app(), **state, *user_id, *user_name, *internal_user_id);
             !done)
           return std::unexpected(done.error());
         return Json(nullptr);
       }},
  };
}

}  // namespace veyrola::app
