// The overlay's commands as the page reaches them: through the dispatcher's table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"

namespace veyrola::app {
namespace {

TEST(OverlayDispatch, EachCommandAnswersThroughTheTable) {
  testing::FakeApp app;
  auto state = std::make_shared<AppState>(default_settings());
  app.manage(state);
  const auto main_thread = std::this_thread::get_id();
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Json value;
    bool off_main;  // answered from a worker or, once the settings file holds the change, the settings writer
  };
  const Json monitors = Json::parse(R"([{"index":0,"label":"Display 1","width":1920,"height":1080,"primary":true}])");
  const Case cases[] = {
      {"list_monitors", Json::object(), true, monitors, false},
      {"set_volume", {{"volume", 150}}, true, nullptr, true},
      {"nudge_volume", {{"delta", -5}}, true, 95, true},
      {"toggle_mute", Json::object(), true, true, true},
      {"set_muted", {{"muted", false}}, true, nullptr, true},
      {"set_opacity", {{"opacity", 55}}, true, nullptr, true},
      {"show_overlay", {{"url", "https://a.example/"}, {"monitorIndex", 0}, {"opacity", 150}}, true, nullptr, true},
      {"close_overlay", Json::object(), true, nullptr, true},
      {"confirm_overlay", {{"url", ""}, {"monitorIndex", 0}}, false, "invalid overlay url: ", true},
      {"confirm_overlay", {{"url", "https://b.example/"}, {"monitorIndex", 4}}, true, nullptr, true},
      {"toggle_overlay", Json::object(), true, nullptr, true},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke(c.command, c.args, responder);
    ASSERT_TRUE(invoke_handler(app, invoke)) << c.command;
    app.drain();
    auto answer = responder->answered();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << answer->value;
    EXPECT_EQ(answer->value, c.value) << c.command;
    EXPECT_EQ(answer->thread != main_thread, c.off_main) << c.command;
  }
  auto live = *state->settings.lock();
  EXPECT_EQ(live.volume, 95);
  EXPECT_FALSE(live.muted);
  EXPECT_EQ(live.opacity, 55);
  EXPECT_EQ(live.url, "https://b.example/");
  EXPECT_EQ(live.monitor_index, 4u);
  EXPECT_TRUE(state->overlay_confirmed);
  EXPECT_FALSE(state->overlay_enabled);  // the last toggle turned it off
  // The delayed close uses the app: let it finish before the app goes.
  for (int i = 0; i < 1000 && app.window("overlay"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(app.window("overlay"));
}

}  // namespace
}  // namespace veyrola::app
