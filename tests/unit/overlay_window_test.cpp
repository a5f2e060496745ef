#include <gtest/gtest.h>

#include "overlay/overlay.hpp"
#include "overlay/page_scripts.hpp"
#include "support/error_text.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::overlay {
namespace {

const std::string kInfo = "[veyrola_lib::overlay][INFO] ";
const std::string kError = "[veyrola_lib::overlay][ERROR] ";

struct OverlayWindowTest : ::testing::Test {
  testing::LogCapture logs;
  testing::FakeApp app;
  OverlayWindowTest() {
    app.monitors = {{"A", {0, 0}, {1920, 1080}, 1.0}, {"B", {-2560, -300}, {3840, 2160}, 1.5}};
  }
};

TEST_F(OverlayWindowTest, CreatePathBuildsTheWindowThenPlacesAndApplies) {
  ASSERT_TRUE(show_overlay(app, "  HTTPS://Stickers.Example/o/abc  ", 1, 55, 30, true));
  auto w = app.window("overlay");
  ASSERT_TRUE(w);
  const auto& o = w->options;
  EXPECT_EQ(o.url, "https://stickers.example/o/abc");
  EXPECT_TRUE(o.external);
  ASSERT_EQ(o.init_scripts.size(), 1u);
  EXPECT_EQ(o.init_scripts[0].source, build_audio_init_script(30, true));
  EXPECT_TRUE(o.init_scripts[0].main_frame_only);
  EXPECT_TRUE(o.skip_taskbar && o.transparent && o.always_on_top && o.visible);
  EXPECT_FALSE(o.shadow || o.decorations || o.focused);
  EXPECT_TRUE(o.unmanaged && o.ignore_cursor_events);  // no manager's frame or focus, no click from the first frame
  EXPECT_FALSE(o.title || o.width || o.height);
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"set_ignore_cursor_events true", "set_position -2560,-300",
                                                  "set_size 3840x2160", "eval " + apply_opacity_script(55),
                                                  "eval " + apply_audio_script(30, true)}));
  EXPECT_EQ(logs.records(), (std::vector<std::string>{
                              kInfo + "show_overlay: monitor=1 opacity=55 url_len=34 url_head=  HTTPS://Stickers.Example/o/abc  ",
                              kInfo + "show_overlay: creating overlay WebKitGTK window",
                              kInfo + "show_overlay: overlay window created"}));
}

TEST_F(OverlayWindowTest, NavigatePathReplacesTheLocationAndShows) {
  ASSERT_TRUE(show_overlay(app, "https://a.example/", 0, 100, 100, false));
  auto w = app.window("overlay");
  w->log.clear();
  ASSERT_TRUE(show_overlay(app, "https://b.example/x\"y", 7, 20, 40, false));
  EXPECT_EQ(app.window("overlay"), w);  // no second window, no second init script
  EXPECT_EQ(w->options.init_scripts.size(), 1u);
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"eval window.location.replace(\"https://b.example/x%22y\")", "show",
                                                  "set_position -2560,-300", "set_size 3840x2160",
                                                  "eval " + apply_opacity_script(20),
                                                  "eval " + apply_audio_script(40, false)}));
}

// Checked at every show, so a compositor started after a refusal counts on the next one.
TEST_F(OverlayWindowTest, WithoutACompositorNothingIsShownAndTheLogSaysWhatToStart) {
  app.composited = false;
  auto refused = show_overlay(app, "https://a.example/", 0, 100, 100, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNeedsCompositor);
  EXPECT_FALSE(app.window("overlay"));
  EXPECT_EQ(logs.records().back(),
            "[veyrola_lib::overlay][WARN] show_overlay: no compositing manager runs on this screen \u2014 start one "
            "(your desktop's compositor, or picom) and enable the overlay again");
  app.composited = true;
  ASSERT_TRUE(show_overlay(app, "https://a.example/", 0, 100, 100, false));
  EXPECT_TRUE(app.window("overlay"));
}

TEST_F(OverlayWindowTest, InvalidUrlsFailWithTheTextAsPassed) {
  const std::string long_url = "https://example.com/" + std::string(80, 'p');
  for (std::string url : {std::string(), std::string("example.com/overlay"), std::string("https://exa mple.com/")}) {
    auto r = show_overlay(app, url, 0, 100, 100, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::error_text(r), "invalid overlay url: " + url);
    EXPECT_TRUE(logs.contains(kError + "show_overlay: invalid/empty overlay url (len=" + std::to_string(url.size()) + ")"));
  }
  EXPECT_FALSE(app.window("overlay"));
  ASSERT_TRUE(show_overlay(app, long_url, 0, 100, 100, false));
  EXPECT_TRUE(logs.contains(kInfo + "show_overlay: monitor=0 opacity=100 url_len=100 url_head=" + long_url.substr(0, 40)));
}

// A user name and password in the overlay's address never reach the log; the line shows the
// first 40 characters of what is left. The page itself still gets the whole address.
TEST_F(OverlayWindowTest, TheLogLineLeavesOutTheAddressesPassword) {
  const std::string url = "https://streamer:hunter2-PASSWORD@stickers.example/overlay/" + std::string(30, 'x');
  ASSERT_TRUE(show_overlay(app, url, 0, 100, 100, false));
  const std::string shown = "https://stickers.example/overlay/" + std::string(30, 'x');
  EXPECT_TRUE(logs.contains(kInfo + "show_overlay: monitor=0 opacity=100 url_len=" + std::to_string(shown.size()) +
                            " url_head=" + shown.substr(0, 40)))
      << logs.text();
  EXPECT_EQ(logs.text().find("PASSWORD"), std::string::npos) << logs.text();
  EXPECT_EQ(logs.text().find("streamer"), std::string::npos) << logs.text();
  ASSERT_TRUE(app.window("overlay"));
  EXPECT_EQ(app.window("overlay")->options.url, "https://streamer:hunter2-PASSWORD@stickers.example/overlay/" + std::string(30, 'x'));
}

TEST_F(OverlayWindowTest, FailuresStopAtTheirStepAndKeepEarlierWork) {
  app.build_error = "webview refused";
  auto r = show_overlay(app, "https://a.example/", 0, 100, 100, false);
  EXPECT_EQ(testing::error_text(r), "webview refused");
  EXPECT_TRUE(logs.contains(kError + "show_overlay: overlay window build failed: webview refused"));
  EXPECT_FALSE(app.window("overlay"));

  app.build_error.reset();
  app.monitors.clear();
  EXPECT_EQ(testing::error_text(show_overlay(app, "https://a.example/", 0, 100, 100, false)), "no monitors available");
  auto w = app.window("overlay");
  ASSERT_TRUE(w);  // created, click-through, not placed
  EXPECT_EQ(w->calls(), std::vector<std::string>{"set_ignore_cursor_events true"});

  app.monitors = {{"A", {0, 0}, {800, 600}, 1.0}};
  w->failures["set_position"] = "move refused";
  EXPECT_EQ(testing::error_text(show_overlay(app, "https://a.example/", 0, 100, 100, false)), "move refused");
  w->failures = {{"show", "show refused"}};
  EXPECT_EQ(testing::error_text(show_overlay(app, "https://a.example/", 0, 100, 100, false)), "show refused");
  w->failures = {{"eval", "eval refused"}};
  EXPECT_EQ(testing::error_text(show_overlay(app, "https://a.example/", 0, 100, 100, false)), "eval refused");
  app.monitors_error = "monitors gone";
  w->failures.clear();
  EXPECT_EQ(testing::error_text(show_overlay(app, "https://a.example/", 0, 100, 100, false)), "monitors gone");
}

TEST_F(OverlayWindowTest, IndexPastTheEndSelectsTheLastMonitor) {
  auto w = app.add_window("probe");
  for (std::uint64_t index : {1ull, 7ull, ~0ull}) {
    w->log.clear();
    ASSERT_TRUE(place_overlay_on_monitor(app, *w, index));
    EXPECT_EQ(w->calls(), (std::vector<std::string>{"set_position -2560,-300", "set_size 3840x2160"})) << index;
  }
}

// When monitors come and go, an open overlay is placed again by the rule of a show: on the monitor
// it was shown on while that is there, else on the last one. A closed overlay stays closed.
TEST_F(OverlayWindowTest, AnOpenOverlayFollowsTheMonitorsAsTheyComeAndGo) {
  follow_monitor_changes(app);
  const shell::Monitor a = app.monitors[0], b = app.monitors[1];
  ASSERT_TRUE(show_overlay(app, "https://a.example/", 1, 100, 100, false));
  auto w = app.window("overlay");
  const auto on = [&](const shell::Monitor& m) { return w->position == m.position && w->inner == m.size; };
  ASSERT_TRUE(on(b));

  app.change_monitors({a});
  EXPECT_TRUE(on(a));
  app.change_monitors({a, b});
  EXPECT_TRUE(on(b));
  app.change_monitors({});
  EXPECT_TRUE(on(b));
  EXPECT_EQ(logs.records().back(),
            "[veyrola_lib::overlay][WARN] monitors changed: overlay not placed again: no monitors available");

  ASSERT_TRUE(close_overlay(app));
  app.change_monitors({a});
  EXPECT_FALSE(app.window("overlay"));
}

TEST_F(OverlayWindowTest, CloseDestroysOnceAndLogsOnlyWhenThereIsAWindow) {
  ASSERT_TRUE(close_overlay(app));
  EXPECT_TRUE(logs.records().empty());
  ASSERT_TRUE(show_overlay(app, "https://a.example/", 0, 100, 100, false));
  ASSERT_TRUE(close_overlay(app));
  EXPECT_FALSE(app.window("overlay"));
  ASSERT_TRUE(close_overlay(app));
  int closes = 0;
  for (auto& l : logs.records()) closes += l == kInfo + "close_overlay: destroying overlay window (socket closes \u2192 channel offline)";
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace veyrola::overlay
