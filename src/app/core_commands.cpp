// The dispatcher's own small commands and the settings commands.
#include "app/commands.hpp"

namespace veyrola::app {
std::vector<Command> core_commands() {
  return {
      {"app_env", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> { return Json(shell::environment_label(call.app().context())); }},
      {"overlay_shown", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return Json((*state)->overlay_enabled.load());
       }},
      {"load_settings", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> { return settings_to_json(load_settings(call.app())); }},
      // False while settings cannot be written (the page says they will not be kept).
      {"settings_kept", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return Json((*state)->settings_writes.kept());
       }},
      {"save_settings", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto settings = call.arg<Settings>("settings");
         if (!settings) return fail(settings.error());
         // The file is written off the main thread; the answer follows the write.
         save_settings(call.app(), **state, *settings, [reply = call.answer_later()](Status saved) {
           answer(*reply, saved ? Result<Json>(nullptr) : fail(saved.error()));
         });
         return Json(nullptr);
       }},
  };
}

}  // namespace veyrola::app
