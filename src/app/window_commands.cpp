// The control window's commands, launch at login, and the hotkeys' re-registration, status and
// key capture.
#include "app/commands.hpp"
#include "app/hotkeys.hpp"
#include "app/window_control.hpp"

namespace veyrola::app {
namespace {

// For operations with no value to report: success is answered as JSON null, failure keeps its
// error.
Result<Json> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

}  // namespace

std::vector<Command> window_commands() {
  return {
      {"reregister_hotkeys", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> { return null_or_error(reregister_hotkeys(call.app())); }},
      // Answers once the start-up registration has finished; no thread waits for it meanwhile.
      operation("hotkey_status", [](CommandCall& call, Done<Json> answer) { hotkey_status(call.app(), std::move(answer)); }),
      {"hotkey_capture", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // A missing or unreadable `active` is answered as an error, so it can neither start nor
         // end a capture.
         auto active = call.arg<bool>("active");
         if (!active) return fail(active.error());
         return null_or_error(*active ? begin_hotkey_capture(call.app()) : end_hotkey_capture(call.app()));
       }},
      {"try_hotkey", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto accelerator = call.arg<std::string>("accelerator");
         // Returning here keeps `try_hotkey` from seeing an accelerator that could not be read.
         if (!accelerator) return fail(accelerator.error());
         return null_or_error(try_hotkey(call.app(), *accelerator));
       }},
      {"get_autostart", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto enabled = call.app().autostart().is_enabled();
         // A failed query stays an error instead of turning into false, so the page can tell "off"
         // from "could not find out".
         if (!enabled) return fail(enabled.error());
         return Json(*enabled);
       }},
      {"set_autostart", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto enabled = call.arg<bool>("enabled");
         if (!enabled) return fail(enabled.error());
         auto& service = call.app().autostart();
         // Asks for the wanted state rather than flipping the present one, so a repeated call with
         // the same value makes the same request.
         return null_or_error(*enabled ? service.enable() : service.disable());
       }},
      {"grow_window", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // Signed, in logical pixels: -40 makes the window shorter, and `grow_window` keeps the
         // height at 1 or more.
         auto delta = call.arg<double>("delta");
         if (!delta) return fail(delta.error());
         return null_or_error(grow_window(call.app(), *delta));
       }},
      {"back_to_settings", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         // The first star unwraps the result and the second reaches the shared `AppState`, whose
         // `overlay_enabled` is cleared once the control window is shown.
         return null_or_error(back_to_settings(call.app(), **state));
       }},
  };
}

}  // namespace veyrola::app
