#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using testing::make_invoke;
using testing::RecordingResponder;

struct Program {
  FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(default_settings());
  Program() { app.manage(state); }
  RecordingResponder::Answer call(const std::string& command, Json args = Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_invoke(command, std::move(args), responder);
    EXPECT_TRUE(invoke_handler(app, invoke)) << command;
    app.drain();
    auto answer = responder->answered();
    EXPECT_TRUE(answer.has_value()) << command;
    return answer.value_or(RecordingResponder::Answer{false, "no answer", {}});
  }
};

TEST(WindowCommands, AutostartIsSwitchedAndReadBackThroughTheService) {
  Program p;
  EXPECT_EQ(p.call("get_autostart").value, false);
  EXPECT_TRUE(p.call("set_autostart", {{"enabled", true}}).value.is_null());
  EXPECT_EQ(p.call("get_autostart").value, true);
  EXPECT_TRUE(p.call("set_autostart", {{"enabled", false}}).ok);
  EXPECT_EQ(p.call("get_autostart").value, false);

  p.app.autostart_.error = "cannot write the autostart entry /x: Permission denied";
  for (auto [command, args] : {std::pair{"get_autostart", Json::object()}, {"set_autostart", Json{{"enabled", true}}}}) {
    auto answer = p.call(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, "cannot write the autostart entry /x: Permission denied") << command;
  }
}

TEST(WindowCommands, GrowWindowAndBackToSettingsAnswerNullOrTheErrorText) {
  Program p;
  EXPECT_EQ(p.call("grow_window", {{"delta", 10}}).value, "no control window");
  auto control = p.app.add_window("control");
  control->scale = 1.5;
  control->inner = {911, 900};
  auto grown = p.call("grow_window", {{"delta", 123}});
  EXPECT_TRUE(grown.ok);
  EXPECT_TRUE(grown.value.is_null());
  EXPECT_EQ(control->calls()[3], "set_logical_size 607x723");

  p.state->overlay_enabled = true;
  p.app.add_window("overlay")->failures["destroy"] = "destroy refused";
  EXPECT_EQ(p.call("back_to_settings").value, "destroy refused");
  EXPECT_TRUE(p.state->overlay_enabled);
  p.app.window("overlay")->failures.clear();
  EXPECT_TRUE(p.call("back_to_settings").value.is_null());
  EXPECT_FALSE(p.state->overlay_enabled);
  EXPECT_EQ(p.call("overlay_shown").value, false);
}

TEST(WindowCommands, ReregisterHotkeysRegistersTheStoredBindings) {
  Program p;
  Settings stored = default_settings();
  stored.hotkeys.toggle_overlay = "Super+K";
  stored.hotkeys.back_to_settings = "F12";  // stored by an older version: registered as F11
  stored.hotkeys.mute = "NONE";
  ASSERT_TRUE(persist_settings(p.app, stored).has_value());
  EXPECT_TRUE(p.call("reregister_hotkeys").value.is_null());
  EXPECT_EQ(p.app.shortcuts.registered(),
            (std::vector<std::string>{"Super+K", "F11", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"}));
  p.app.shortcuts.refuse["F11"] = "taken";
  EXPECT_EQ(p.call("reregister_hotkeys").value, "some hotkeys failed to register: F11 (taken)");
}

}  // namespace
}  // namespace veyrola::app
