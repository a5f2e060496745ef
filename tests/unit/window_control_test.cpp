/*
 * Runs grow_window and back_to_settings against a fake shell whose windows log the calls that
 * succeed and refuse the ones named in their failures map. Each case builds a fresh FakeApp, sets
 * up windows by label, makes one call, then compares the result, the exact call log and the state
 * left behind. The log comparison pins the order of the shell calls as well as their arguments.
 * The back_to_settings tests also follow the flags in AppState, which has to agree with the
 * windows on screen.
 */
#include <gtest/gtest.h>

#include "app/window_control.hpp"
#include "support/fake_shell.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using Calls = std::vector<std::string>;

TEST(GrowWindow, KeepsTheWidthAndAddsTheDeltaToTheLogicalHeight) {
  struct Case {
    double scale;
    std::uint32_t inner_height;
    double delta;
    const char* resize;
  };
  // Heights are logical: inner_height / scale + delta, so 1001 at scale 2 with 0.5 gives 500.5 +
  // 0.5 = 501. The upper limit of 32767 counts physical pixels and is divided by the scale too,
  // hence 16383.5 at scale 2. A result of 0, as in 823 - 823, is raised to 1.
  const Case cases[] = {
      {1.0, 823, 0, "set_logical_size 607x823"},
      {1.5, 900, 123, "set_logical_size 607x723"},  // 900 / 1.5 + 123
      {1.0, 823, -100.25, "set_logical_size 607x722.75"},
      {2.0, 1001, 0.5, "set_logical_size 607x501"},
      // Out-of-range deltas end at the largest or smallest window X11 can hold.
      {1.0, 823, 1e308, "set_logical_size 607x32767"},
      {2.0, 823, 1e308, "set_logical_size 607x16383.5"},
      {1.0, 823, -1e308, "set_logical_size 607x1"},
      {1.0, 823, -823, "set_logical_size 607x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resize);
    FakeApp app;
    auto w = app.add_window("control");
    w->resizable = false;
    w->scale = c.scale;
    w->inner = {1234, c.inner_height};  // the current width is not used
    ASSERT_TRUE(grow_window(app, c.delta).has_value());
    // The window has to be made resizable before the new size is set and locked again afterwards,
    // so the order matters here. The width stays 607 although the window reports 1234.
    EXPECT_EQ(w->calls(), (Calls{"scale_factor", "inner_size", "set_resizable true", c.resize, "set_resizable false"}));
    EXPECT_FALSE(w->resizable);
  }
}

TEST(GrowWindow, FailuresPassTheShellTextOnAndLeaveTheWindowNotResizable) {
  struct Case {
    const char* failing;
    std::optional<std::string> error;  // the command's answer
    Calls calls;
  };
  // A failed call is missing from the log. When set_logical_size fails, the window is still locked
  // again before the error is returned. A refused set_resizable is ignored: the resize goes ahead
  // and the command succeeds.
  const Case cases[] = {
      {"scale_factor", "scale refused", {}},
      {"inner_size", "inner_size refused", {"scale_factor"}},
      {"set_logical_size", "set_logical_size refused", {"scale_factor", "inner_size", "set_resizable true", "set_resizable false"}},
      {"set_resizable", std::nullopt, {"scale_factor", "inner_size", "set_logical_size 607x823"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeApp app;
    auto w = app.add_window("control");
    w->resizable = false;
    // With no expected error the fake still needs a refusal text, which must not reach the caller.
    w->failures[c.failing] = c.error.value_or("set_resizable refused");
    auto result = grow_window(app, 0);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(w->calls(), c.calls);
    EXPECT_FALSE(w->resizable);
  }
}

TEST(GrowWindow, NoControlWindow) {
  FakeApp app;
  // Another window is present, so the lookup has to go by label and not take whichever window
  // exists.
  app.add_window("overlay");
  auto result = grow_window(app, 10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no control window");
}

TEST(BackToSettings, ClosesTheOverlayShowsTheControlWindowAndClearsTheFlag) {
  for (bool with_overlay : {false, true}) {
    SCOPED_TRACE(with_overlay ? "overlay shown" : "no overlay");
    FakeApp app;
    AppState state{Settings{}};
    state.overlay_enabled = true;
    state.overlay_confirmed = true;
    auto control = app.add_window("control");
    control->visible = false;
    // Holding a pointer here lets the test read destroyed after the app has dropped the window.
    std::shared_ptr<testing::FakeWindow> overlay;
    if (with_overlay) overlay = app.add_window("overlay");
    ASSERT_TRUE(back_to_settings(app, state).has_value());
    if (overlay) EXPECT_TRUE(overlay->destroyed);
    EXPECT_EQ(app.get_window("overlay"), nullptr);
    EXPECT_EQ(control->calls(), (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(control->visible);
    EXPECT_FALSE(state.overlay_enabled);
    // Only overlay_enabled is cleared; the confirmation survives the return to the settings.
    EXPECT_TRUE(state.overlay_confirmed);
  }
}

TEST(BackToSettings, FailuresKeepTheFlagOrAreIgnoredWhereTheyDoNotMatter) {
  struct Case {
    const char* window;
    const char* failing;
    std::optional<std::string> error;
    Calls control_calls;
    bool enabled_after;
  };
  // The overlay is destroyed first, so a refusal there leaves the control window untouched. The
  // flag is cleared only once show has succeeded. Failures of unminimize and set_focus are
  // swallowed, and the calls after them still run.
  const Case cases[] = {
      {"overlay", "destroy", "destroy refused", {}, true},
      {"control", "show", "show refused", {}, true},
      {"control", "unminimize", std::nullopt, {"show", "set_focus"}, false},
      {"control", "set_focus", std::nullopt, {"show", "unminimize"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeApp app;
    AppState state{Settings{}};
    state.overlay_enabled = true;
    auto control = app.add_window("control");
    auto overlay = app.add_window("overlay");
    (c.window == std::string("overlay") ? overlay : control)->failures[c.failing] = c.error.value_or("refused");
    auto result = back_to_settings(app, state);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(control->calls(), c.control_calls);
    EXPECT_EQ(state.overlay_enabled.load(), c.enabled_after);
  }
}

// Unlike grow_window, a missing control window is no error here.
TEST(BackToSettings, WithoutAControlWindowStillClearsTheFlag) {
  FakeApp app;
  AppState state{Settings{}};
  state.overlay_enabled = true;
  ASSERT_TRUE(back_to_settings(app, state).has_value());
  EXPECT_FALSE(state.overlay_enabled);
}

}  // namespace
}  // namespace veyrola::app
