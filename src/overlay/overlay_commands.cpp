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

}  // namespace

std::vector<Command> overlay_commands() {
  return {
      {"list_monitors", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         Json out = Json::array();
         for (const auto& entry : overlay::list_monitors(call.app())) out.push_back(overlay::serialize_monitor_entry(entry));
         return out;
       }},
      {"set_opacity", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto opacity = call.arg<std::uint8_t>("opacity");
         if (!opacity) return fail(opacity.error());
         return null_or(overlay::set_opacity(call.app(), **state, *opacity));
       }},
      {"set_volume", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto volume = call.arg<std::uint8_t>("volume");
         if (!volume) return fail(volume.error());
         return null_or(overlay::set_volume(call.app(), **state, *volume));
       }},
      {"set_muted", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto muted = call.arg<bool>("muted");
         if (!muted) return fail(muted.error());
         return null_or(overlay::set_muted(call.app(), **state, *muted));
       }},
      {"toggle_mute", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto muted = overlay::toggle_mute(call.app(), **state);
         if (!muted) return fail(muted.error());
         return Json(*muted);
       }},
      {"nudge_volume", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         auto state = call.state();
         if (!state) return fail(state.error());
         auto delta = call.arg<std::int8_t>("delta");
         if (!delta) return fail(delta.error());
         auto volume = overlay::nudge_volume(call.app(), **state, *delta);
         if (!volume) return fail(volume.error());
         return Json(*volume);
       }},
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
