// The overlay's commands in the dispatcher's table: monitors, on/off, volume, mute and opacity.
#include "app/commands.hpp"
#include "overlay/audio_commands.hpp"
#include "overlay/monitors.hpp"
#include "overlay/overlay_switch.hpp"

namespace veyrola::app {
namespace {

Result<Json> null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

template <class T>
Result<Json> value_or(const Result<T>& result) {
  if (!result) return fail(result.error());
  return Json(*result);
}

// A body that reads AppState and then one argument, in that order, and passes both on.
template <class T, class Body>
CommandBody with_state_and(const char* key, Body body) {
  return [key, body](CommandCall& call) -> Result<Json> {
    auto state = call.state();
    if (!state) return fail(state.error());
    auto value = call.arg<T>(key);
    if (!value) return fail(value.error());
    return body(call.app(), **state, *value);
  };
}

}  // namespace

std::vector<Command> overlay_commands() {
  return {
      {"list_monitors", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // Without the shared state (never at run time) every listing is written, as nothing is remembered.
         Guarded<overlay::MonitorReport> unremembered;
         auto state = call.state();
         auto& last_written = state ? (*state)->monitor_report : unremembered;
         Json out = Json::array();
         for (const auto& entry : overlay::list_monitors(call.app(), last_written))
           out.push_back(overlay::serialize_monitor_entry(entry));
         return out;
       }},
      {"set_opacity", RunsOn::Main,
       with_state_and<std::uint8_t>("opacity", [](shell::App& app, AppState& state, std::uint8_t opacity) {
         return null_or(overlay::set_opacity(app, state, opacity));
       })},
      {"set_volume", RunsOn::Main,
       with_state_and<std::uint8_t>("volume", [](shell::App& app, AppState& state, std::uint8_t volume) {
         return null_or(overlay::set_volume(app, state, volume));
       })},
      {"set_muted", RunsOn::Main,
       with_state_and<bool>("muted", [](shell::App& app, AppState& state, bool muted) {
         return null_or(overlay::set_muted(app, state, muted));
       })},
      {"toggle_mute", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         return value_or(overlay::toggle_mute(call.app(), **state));
       }},
      {"nudge_volume", RunsOn::Main,
       with_state_and<std::int8_t>("delta", [](shell::App& app, AppState& state, std::int8_t delta) {
         return value_or(overlay::nudge_volume(app, state, delta));
       })},
      {"show_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto url = call.arg<std::string>("url");
         if (!url) return fail(url.error());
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
         return null_or(overlay::toggle_overlay(call.app(), **state));
       }},
      {"confirm_overlay", RunsOn::Worker,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto url = call.arg<std::string>("url");
         if (!url) return fail(url.error());
         auto monitor = call.arg<std::uint64_t>("monitorIndex");
         if (!monitor) return fail(monitor.error());
         return null_or(overlay::confirm_overlay(call.app(), **state, *url, *monitor));
       }},
  };
}

}  // namespace veyrola::app
