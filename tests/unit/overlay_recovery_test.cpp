// The overlay's page ends under it (crash, kill, memory bound, hang): what the program does next,
// against the in-memory shell, where time passes only when the test runs the delayed work.
#include <gtest/gtest.h>

#include "overlay/overlay.hpp"
#include "overlay/overlay_recovery.hpp"
#include "overlay/overlay_switch.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::overlay {
namespace {

const char* kOverlayTarget = "[veyrola_lib::overlay]";

struct OverlayRecoveryTest : ::testing::Test {
  testing::LogCapture logs;
  testing::FakeApp app;
  std::shared_ptr<app::AppState> state;
  OverlayRecoveryTest() {
    app::Settings s;
    s.url = "https://saved.example/o";
    s.opacity = 80;
    state = std::make_shared<app::AppState>(s);
    app.manage(state);
  }
  std::shared_ptr<testing::FakeWindow> overlay() { return app.window("overlay"); }
  // The page of the overlay window ends; what that starts on a worker has run.
  void end_page(const std::string& reason) {
    overlay()->end_page(reason);
    app.drain();
  }
  // The back-off has passed: the reload it waited for has run.
  void wait_out_backoff() {
    app.run_delayed_work();
    app.drain();
  }
  std::string record(const std::string& level, const std::string& text) {
    return std::string(kOverlayTarget) + "[" + level + "] " + text;
  }
};

// Each end of the page loads it again, in a new window (a new web process), after a wait that
// doubles; the end after the last reload a minute allows turns the overlay off and says why.
TEST_F(OverlayRecoveryTest, ReloadsAFewTimesWithGrowingWaitsThenTurnsTheOverlayOff) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  const struct {
    const char* reason;
    const char* wait;
  } reloads[] = {{"crashed", "1000"}, {"stopped answering", "2000"}, {"exceeded its memory limit", "4000"}};
  for (const auto& r : reloads) {
    SCOPED_TRACE(r.reason);
    auto before = overlay();
    end_page(r.reason);
    EXPECT_TRUE(logs.contains(
        record("WARN", std::string("overlay page ended (") + r.reason + "): loading it again in " + r.wait + " ms")));
    EXPECT_EQ(overlay(), before) << "reloaded before the wait";
    wait_out_backoff();
    ASSERT_TRUE(overlay());
    EXPECT_NE(overlay(), before) << "the page was not loaded again in a window of its own";
    EXPECT_TRUE(before->destroyed);
    EXPECT_EQ(overlay()->options.url, "https://saved.example/o");
    EXPECT_TRUE(overlay()->options.ignore_cursor_events && overlay()->options.unmanaged);
    EXPECT_TRUE(state->overlay_enabled);
  }
  EXPECT_TRUE(app.emitted().empty());

  end_page("crashed");
  EXPECT_FALSE(state->overlay_enabled);
  EXPECT_FALSE(overlay());
  EXPECT_EQ(app.run_delayed_work(), 0u);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].first, "overlay-stopped");
  EXPECT_EQ(app.emitted()[0].second["reason"], "crashed");
  EXPECT_EQ(app.emitted()[0].second["message"], stopped_message("crashed"));
  EXPECT_TRUE(logs.contains(
      record("WARN", "overlay page ended (crashed) more than 3 times within 60 s: turning the overlay off")));

  // Turned on again, the page has its full allowance back.
  ASSERT_TRUE(toggle_overlay(app, *state));
  end_page("crashed");
  EXPECT_TRUE(logs.contains(record("WARN", "overlay page ended (crashed): loading it again in 1000 ms")));
  EXPECT_TRUE(state->overlay_enabled);
}

TEST_F(OverlayRecoveryTest, APageThatEndsWhileTheOverlayIsOffIsLeftAlone) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  state->overlay_enabled = false;  // turned off; the delayed close has not run yet
  auto window = overlay();
  end_page("crashed");
  EXPECT_TRUE(logs.contains(record("INFO", "overlay page ended (crashed) while the overlay is off")));
  EXPECT_EQ(app.run_delayed_work(), 0u);
  EXPECT_EQ(overlay(), window);
  EXPECT_TRUE(app.emitted().empty());
}

// F9 off and on during the wait shows the page at once (the window whose page ended makes way for
// a new one), and the reload that was waiting then leaves that live page alone.
TEST_F(OverlayRecoveryTest, OffAndOnDuringTheWaitShowsThePageOnceAndAtOnce) {
  ASSERT_TRUE(confirm_overlay(app, *state, "https://saved.example/o", 0));
  auto ended = overlay();
  end_page("stopped answering");
  ASSERT_TRUE(toggle_overlay(app, *state));  // off: the delayed close waits its 750 ms
  ASSERT_TRUE(toggle_overlay(app, *state));  // on again within them
  auto shown = overlay();
  ASSERT_TRUE(shown);
  EXPECT_NE(shown, ended);
  EXPECT_TRUE(ended->destroyed);
  wait_out_backoff();
  EXPECT_EQ(overlay(), shown);
  EXPECT_FALSE(shown->destroyed);
  EXPECT_TRUE(logs.wait_for(
      "[veyrola_lib::commands][INFO] toggle_overlay: overlay re-enabled during goodbye \u2014 keeping window"));
}

}  // namespace
}  // namespace veyrola::overlay
