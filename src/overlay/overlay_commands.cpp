// The overlay's commands in the dispatcher's table: monitors, on/off, volume, mute and opacity.
#include <type_traits>

#include "app/commands.hpp"
#include "overlay/audio_commands.hpp"
#include "overlay/monitors.hpp"
#include "overlay/overlay_switch.hpp"

namespace veyrola::app {
namespace {

// For operations without a value: success becomes JSON null and a failure keeps its error.
Result<Json> null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

template <class T>
Result<Json> value_or(const Result<T>& result) {
  if (!result) return fail(result.error());
  // Decided at compile time because a `Result<void>` holds no value that could be put into the
  // JSON.
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return Json(*result);
}

// An answer channel for the asynchronous overlay setters: the page gets null or the new value once
// the settings file holds the change and the overlay has it.
template <class T>
overlay::Done<T> reply_to(CommandCall& call) {
  // `answer_later` runs here, while the lambda is being made and `call` still exists. The lambda
  // keeps just the reply handle, since the outcome can arrive after the command's body has
  // returned.
  return [reply = call.answer_later()](Result<T> outcome) { answer(*reply, value_or(outcome)); };
}

// A body that reads AppState and then one argument, in that order, and passes both on with the call.
template <class T, class Body>
CommandBody with_state_and(const char* key, Body body) {
  // `key` is kept as a bare pointer for as long as the command exists, so it must be a string
  // literal or something that lives as long.
  return [key, body](CommandCall& call) -> Result<Json> {
    auto state = call.state();
    // Checked before the argument, so when both fail the caller gets the state's error.
    if (!state) return fail(state.error());
    auto value = call.arg<T>(key);
    if (!value) return fail(value.error());
    return body(call, call.app(), **state, *value);
  };
}

}  // namespace

// The setters run on the main thread because they just start the change and return; the disk write
// is not waited for. Showing, closing, toggling and confirming the overlay go to a worker, as
// window work there may have to wait for the main thread.
std::vector<Command> overlay_commands() {
  return {
      {"list_monitors", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // Without the shared state (never at run time) every listing is written, as nothing is remembered.
         Guarded<overlay::MonitorReport> unremembered;
         auto state = call.state();
         // Binds to one of two existing objects without copying, so the lines remembered by
         // `list_monitors` land in the shared state. `unremembered` is declared outside this
         // expression to outlive the call.
         auto& last_written = state ? (*state)->monitor_report : unremembered;
         Json out = Json::array();
         for (const auto& entry : overlay::list_monitors(call.app(), last_written))
           out.push_back(overlay::serialize_monitor_entry(entry));
         return out;
       }},
      {"set_opacity", RunsOn::Main,
       with_state_and<std::uint8_t>("opacity", [](CommandCall& call, shell::App& app, AppState& state, std::uint8_t opacity) {
         // Values from 101 to 255 fit the argument's type and are limited to 100 by the setter.
         overlay::set_opacity(app, state, opacity, reply_to<void>(call));
         // This null just ends the body; the page's answer comes through `reply_to`, with an error
         // if the write or the overlay update failed.
         return Json(nullptr);
       })},
      {"set_volume", RunsOn::Main,
       with_state_and<std::uint8_t>("volume", [](CommandCall& call, shell::App& app, AppState& state, std::uint8_t volume) {
         // `reply_to` is evaluated before the setter starts, so the reply handle exists even if
         // the answer comes at once.
         overlay::set_volume(app, state, volume, reply_to<void>(call));
         return Json(nullptr);
       })},
      {"set_muted", RunsOn::Main,
       with_state_and<bool>("muted", [](CommandCall& call, shell::App& app, AppState& state, bool muted) {
         overlay::set_muted(app, state, muted, reply_to<void>(call));
         return Json(nullptr);
       })},
      {"toggle_mute", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         // Takes no argument, so it reads the state itself instead of using `with_state_and`. The
         // page receives the new mute state as true or false.
         overlay::toggle_mute(call.app(), **state, reply_to<bool>(call));
         return Json(nullptr);
       }},
      {"nudge_volume", RunsOn::Main,
       with_state_and<std::int8_t>("delta", [](CommandCall& call, shell::App& app, AppState& state, std::int8_t delta) {
         // The step is signed, and the page gets the resulting volume rather than the step: 3
         // nudged by -5 is answered with 0.
         overlay::nudge_volume(app, state, delta, reply_to<std::uint8_t>(call));
         return Json(nullptr);
       })},
      {"show_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         // State and arguments are read one after another and the first failure is the answer, so
         // the overlay is not touched with half of its input.
         auto state = call.state();
         if (!state) return fail(state.error());
         auto url = call.arg<std::string>("url");
         if (!url) return fail(url.error());
         // An index beyond the list is not rejected here; placing the overlay uses the last
         // monitor in that case.
         auto monitor = call.arg<std::uint64_t>("monitorIndex");
         if (!monitor) return fail(monitor.error());
         auto opacity = call.arg<std::uint8_t>("opacity");
         if (!opacity) return fail(opacity.error());
         return null_or(overlay::show_overlay_command(call.app(), **state, *url, *monitor, *opacity));
       }},
      {"close_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> { return null_or(overlay::close_overlay_command(call.app())); }},
      {"toggle_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         // Success is answered with null, so the page does not learn from this reply whether the
         // overlay is now on or off.
         return null_or(overlay::toggle_overlay(call.app(), **state));
       }},
      {"confirm_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto url = call.arg<std::string>("url");
         if (!url) return fail(url.error());
         // Spelled as in `show_overlay`; the page must send the same key to both commands.
         auto monitor = call.arg<std::uint64_t>("monitorIndex");
         if (!monitor) return fail(monitor.error());
         return null_or(overlay::confirm_overlay(call.app(), **state, *url, *monitor));
       }},
  };
}

}  // namespace veyrola::app
