#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "overlay/audio_commands.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_switch.hpp"
#include "overlay/page_scripts.hpp"
#include "support/error_text.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::overlay {
namespace {

using namespace std::chrono_literals;

const std::string kReenabled =
    "[veyrola_lib::commands][INFO] toggle_overlay: overlay re-enabled during goodbye \u2014 keeping window";

void poison(Guarded<app::Settings>& field) {
  try {
    auto g = field.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

struct OverlayCommandsTest : ::testing::Test {
  testing::LogCapture logs;
  testing::FakeApp app;
  std::shared_ptr<app::AppState> state;
  OverlayCommandsTest() {
    app::Settings s;
    s.url = "https://saved.example/o";
    s.monitor_index = 0;
    s.opacity = 80;
    s.volume = 60;
    state = std::make_shared<app::AppState>(s);
    app.manage(state);
  }
  app::Settings live() { return *state->settings.lock(); }
  std::shared_ptr<testing::FakeWindow> overlay() { return app.window("overlay"); }
  bool wait_until_closed() {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms))
      if (!overlay()) return true;
    return false;
  }
  std::vector<std::string> osd_texts() {
    std::vector<std::string> out;
    if (auto w = overlay())
      for (auto& s : w->scripts())
        for (std::string t : {"OVERLAY ENABLED", "OVERLAY DISABLED", "MUTED", "SOUND ON"})
          if (s == *show_osd_script(t)) out.push_back(t);
    return out;
  }
};

TEST_F(OverlayCommandsTest, ToggleDoesNothingBeforeAConfirm) {
  ASSERT_TRUE(show_overlay_command(app, *state, "https://direct.example/", 0, 150));
  ASSERT_TRUE(toggle_overlay(app, *state));
  EXPECT_FALSE(state->overlay_enabled);
  EXPECT_TRUE(overlay());
  EXPECT_TRUE(osd_texts().empty());
  // The direct show passes its opacity through unchanged and stores nothing.
  EXPECT_NE(overlay()->calls()[3].find("opacity:1.50"), std::string::npos);
  EXPECT_EQ(live().opacity, 80);
}

TEST_F(OverlayCommandsTest, ConfirmStoresShowsAndHidesTheControlWindow) {
  auto control = app.add_window("control");
  ASSERT_TRUE(confirm_overlay(app, *state, "https://new.example/p", 1));
  EXPECT_EQ(live().url, "https://new.example/p");
  EXPECT_EQ(live().monitor_index, 1u);
  EXPECT_TRUE(state->overlay_enabled && state->overlay_confirmed);
  EXPECT_FALSE(control->visible);
  EXPECT_EQ(overlay()->options.url, "https://new.example/p");
  EXPECT_EQ(overlay()->options.init_scripts[0].source, build_audio_init_script(60, false));

  control->failures["hide"] = "hide refused";
  EXPECT_EQ(testing::error_text(confirm_overlay(app, *state, "https://new.example/p", 0)), "hide refused");
  EXPECT_TRUE(state->overlay_enabled && state->overlay_confirmed);
}

TEST_F(OverlayCommandsTest, ConfirmWithABadUrlStoresItAndEndsDisabled) {
  auto r = confirm_overlay(app, *state, "not a url", 2);
  EXPECT_EQ(testing::error_text(r), "invalid overlay url: not a url");
  EXPECT_EQ(live().url, "not a url");
  EXPECT_EQ(live().monitor_index, 2u);
  EXPECT_FALSE(state->overlay_enabled || state->overlay_confirmed);
  EXPECT_FALSE(overlay());
}

TEST_F(OverlayCommandsTest, OffShowsGoodbyeAndClosesAfterTheDelay) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  ASSERT_TRUE(toggle_overlay(app, *state));
  EXPECT_FALSE(state->overlay_enabled);
  ASSERT_TRUE(overlay());  // still open right after the answer
  EXPECT_EQ(osd_texts(), std::vector<std::string>{"OVERLAY DISABLED"});
  // The view that takes the page's place starts during the goodbye, not after it.
  const auto calls = overlay()->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ready_successor"), calls.end());
  EXPECT_TRUE(wait_until_closed());
  EXPECT_FALSE(logs.contains(kReenabled));
}

TEST_F(OverlayCommandsTest, OffAndOnAgainKeepsTheWindow) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  auto window = overlay();
  ASSERT_TRUE(toggle_overlay(app, *state));
  ASSERT_TRUE(toggle_overlay(app, *state));
  EXPECT_TRUE(state->overlay_enabled);
  EXPECT_EQ(osd_texts(), (std::vector<std::string>{"OVERLAY DISABLED", "OVERLAY ENABLED"}));
  // The second show navigated the same window.
  auto scripts = window->scripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "window.location.replace(\"https://saved.example/o\")"),
            scripts.end());
  ASSERT_TRUE(logs.wait_for(kReenabled));
  EXPECT_EQ(overlay(), window);
}

TEST_F(OverlayCommandsTest, FailedSwitchOnResetsTheFlag) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  ASSERT_TRUE(close_overlay_command(app));
  state->overlay_enabled = false;
  state->settings.lock()->url = "";
  EXPECT_EQ(testing::error_text(toggle_overlay(app, *state)), "invalid overlay url: ");
  EXPECT_FALSE(state->overlay_enabled);

  poison(state->settings);
  EXPECT_EQ(testing::error_text(toggle_overlay(app, *state)), "settings lock poisoned");
  EXPECT_FALSE(state->overlay_enabled);
  EXPECT_EQ(testing::error_text(confirm_overlay(app, *state, "https://x.example/", 0)), "settings lock poisoned");
  EXPECT_EQ(testing::error_text(show_overlay_command(app, *state, "https://x.example/", 0, 100)), "settings lock poisoned");
  EXPECT_FALSE(overlay());
}

// The hotkey and the tray switch the overlay on with the control window out of sight: a refusal
// reaches the user as a desktop notification too, the same text the control page shows.
TEST_F(OverlayCommandsTest, ARefusedSwitchOnIsToldOnTheDesktop) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  ASSERT_TRUE(toggle_overlay(app, *state));  // off
  ASSERT_TRUE(wait_until_closed());
  EXPECT_TRUE(app.notifications.empty());
  app.composited = false;
  EXPECT_EQ(testing::error_text(toggle_overlay(app, *state)), std::string(kNeedsCompositor));
  EXPECT_FALSE(overlay());
  EXPECT_EQ(app.notifications,
            (std::vector<std::pair<std::string, std::string>>{{"The overlay stayed off", std::string(kNeedsCompositor)}}));
}

// Volume, mute and opacity ---------------------------------------------------------------------

TEST(NudgedVolume, ClampsEverySum) {
  struct Case {
    std::uint8_t stored;
    std::int8_t delta;
    std::uint8_t expected;
  };
  for (auto c : {Case{3, -5, 0}, Case{98, 5, 100}, Case{0, 127, 100}, Case{100, -128, 0}, Case{150, 0, 100},
                 Case{255, 127, 100}, Case{50, 5, 55}, Case{5, -5, 0}, Case{0, -128, 0}})
    EXPECT_EQ(nudged_volume(c.stored, c.delta), c.expected) << int(c.stored) << " " << int(c.delta);
}

TEST_F(OverlayCommandsTest, SettersClampStoreAndApplyWhenTheOverlayExists) {
  // No overlay: stored only.
  ASSERT_TRUE(set_volume(app, *state, 150));
  EXPECT_EQ(live().volume, 100);
  auto v = nudge_volume(app, *state, 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 100);

  auto w = app.add_window("overlay");
  ASSERT_TRUE(set_volume(app, *state, 30));
  ASSERT_TRUE(set_opacity(app, *state, 0));
  ASSERT_TRUE(set_opacity(app, *state, 200));
  ASSERT_TRUE(set_muted(app, *state, true));
  ASSERT_TRUE(set_muted(app, *state, true));
  EXPECT_EQ(live().opacity, 100);
  EXPECT_EQ(w->scripts(), (std::vector<std::string>{apply_audio_script(30, false), apply_opacity_script(0),
                                                     apply_opacity_script(100), apply_audio_script(30, true),
                                                     apply_audio_script(30, true)}));
}

TEST_F(OverlayCommandsTest, HotkeyCommandsAnswerAndShowTheirTexts) {
  auto w = app.add_window("overlay");
  auto first = toggle_mute(app, *state);
  auto second = toggle_mute(app, *state);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  state->settings.lock()->volume = 3;
  auto v = nudge_volume(app, *state, -5);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 0);
  EXPECT_EQ(w->scripts(), (std::vector<std::string>{apply_audio_script(60, true), *show_osd_script("MUTED"),
                                                     apply_audio_script(60, false), *show_osd_script("SOUND ON"),
                                                     apply_audio_script(0, false), *show_osd_script("VOLUME 0%")}));
}

TEST_F(OverlayCommandsTest, ApplyFailureAnswersItAndShowsNoText) {
  auto w = app.add_window("overlay");
  w->failures["eval"] = "eval refused";
  EXPECT_EQ(testing::error_text(toggle_mute(app, *state)), "eval refused");
  EXPECT_TRUE(live().muted);  // stored before the overlay was touched
  EXPECT_EQ(testing::error_text(nudge_volume(app, *state, 5)), "eval refused");
  EXPECT_EQ(live().volume, 65);
}

TEST_F(OverlayCommandsTest, PoisonedSettingsChangeNothing) {
  auto w = app.add_window("overlay");
  poison(state->settings);
  EXPECT_EQ(testing::error_text(set_volume(app, *state, 10)), "settings lock poisoned");
  EXPECT_EQ(testing::error_text(set_opacity(app, *state, 10)), "settings lock poisoned");
  EXPECT_EQ(testing::error_text(set_muted(app, *state, true)), "settings lock poisoned");
  EXPECT_EQ(testing::error_text(toggle_mute(app, *state)), "settings lock poisoned");
  EXPECT_EQ(testing::error_text(nudge_volume(app, *state, 1)), "settings lock poisoned");
  EXPECT_TRUE(w->scripts().empty());
}

}  // namespace
}  // namespace veyrola::overlay

namespace veyrola::overlay {
namespace {

shell::Json stored(testing::FakeApp& app) {
  std::lock_guard lock(app.mutex);
  auto it = app.saved_files.find("settings.json");
  return it == app.saved_files.end() ? shell::Json() : it->second.value("settings", shell::Json());
}

TEST_F(OverlayCommandsTest, ChangesAreWrittenBeforeTheOverlayIsTouched) {
  auto w = app.add_window("overlay");
  ASSERT_TRUE(set_volume(app, *state, 150));
  EXPECT_EQ(stored(app)["volume"], 100);
  ASSERT_TRUE(set_opacity(app, *state, 7));
  EXPECT_EQ(stored(app)["opacity"], 7);
  ASSERT_TRUE(nudge_volume(app, *state, -5));
  EXPECT_EQ(stored(app)["volume"], 95);
  ASSERT_TRUE(set_muted(app, *state, true));
  EXPECT_EQ(stored(app)["muted"], true);
  int saves = app.save_count;
  ASSERT_TRUE(set_muted(app, *state, true));  // the same value is written again and applied again
  EXPECT_EQ(app.save_count, saves + 1);
  EXPECT_EQ(w->scripts().back(), apply_audio_script(95, true));

  // A failed write answers its text, keeps the live change and leaves the overlay alone.
  app.save_error = "disk full";
  auto scripts = w->scripts().size();
  EXPECT_EQ(testing::error_text(toggle_mute(app, *state)), "disk full");
  EXPECT_FALSE(live().muted);
  EXPECT_EQ(w->scripts().size(), scripts);
  EXPECT_EQ(stored(app)["muted"], true);
  app.save_error.reset();
  auto again = toggle_mute(app, *state);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);  // flipped back from the live value
}

TEST_F(OverlayCommandsTest, ConfirmWhoseWriteFailsShowsNothing) {
  app.save_error = "disk full";
  EXPECT_EQ(testing::error_text(confirm_overlay(app, *state, "https://new.example/", 3)), "disk full");
  EXPECT_EQ(live().url, "https://new.example/");
  EXPECT_EQ(live().monitor_index, 3u);
  EXPECT_FALSE(state->overlay_enabled || state->overlay_confirmed);
  EXPECT_FALSE(overlay());
  app.save_error.reset();
  ASSERT_TRUE(confirm_overlay(app, *state, "https://new.example/", 0));
  EXPECT_EQ(stored(app)["url"], "https://new.example/");
}

}  // namespace
}  // namespace veyrola::overlay
