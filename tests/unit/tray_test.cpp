/*
 * Checks the tray, from building it out of the window icon to the events its menu items emit, on a
 * fake application that records trays, events and the exit code. Apart from quit, the menu items
 * do nothing themselves: they emit a hotkey-action event that names the action. A second start of
 * the program emits the same action as show_controls. The setup tests join the parts, with the
 * tray built and the shortcuts registered by one call.
 */
#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "app/tray.hpp"
#include "support/fake_shell.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using Events = std::vector<std::pair<std::string, shell::Json>>;

// Two pixels in one row at four bytes each, so 2 * 1 * 4 = 8 bytes; differing colours and alpha
// values make a swapped or lost channel show.
shell::Icon small_icon() { return shell::Icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}; }

TEST(Tray, FourItemsInOrderWithACopyOfTheWindowIcon) {
  FakeApp app;
  app.ctx.default_window_icon = small_icon();
  ASSERT_TRUE(build_tray(app).has_value());
  ASSERT_EQ(app.trays.size(), 1u);
  const auto& tray = app.trays[0];
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : tray.items) items.emplace_back(i.id, i.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"show_controls", "Show Controls"},
                                                                      {"toggle_overlay", "Toggle Overlay"},
                                                                      {"mute", "Mute / Unmute"},
                                                                      {"quit", "Quit"}}));
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_EQ(tray.icon.rgba, small_icon().rgba);
  EXPECT_EQ(tray.icon.width, 2u);
  ASSERT_TRUE(tray.on_menu_event);
  // Goes through the handler stored with the tray, which shows that build_tray connected it.
  tray.on_menu_event(app, "mute");
  EXPECT_EQ(app.emitted(), (Events{{"hotkey-action", "Mute"}}));
}

TEST(Tray, MissingWindowIconFailsAndBuildsNothing) {
  FakeApp app;
  app.ctx.default_window_icon.reset();
  auto built = build_tray(app);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "no default window icon configured");
  EXPECT_TRUE(app.trays.empty());
}

TEST(Tray, ShellFailureIsPassedOn) {
  FakeApp app;
  app.ctx.default_window_icon = small_icon();
  app.tray_error = "no status notifier";
  auto built = build_tray(app);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "no status notifier");
}

TEST(Tray, MenuItemsEmitOrQuit) {
  struct Case {
    const char* id;
    Events events;
    std::optional<int> exit_code;
  };
  // Ids are compared exactly: another case, a trailing space or an empty id emits nothing and
  // leaves the exit code unset. Quit asks for exit code 0 and emits no event.
  const Case cases[] = {
      {"show_controls", {{"hotkey-action", "BackToSettings"}}, std::nullopt},
      {"toggle_overlay", {{"hotkey-action", "ToggleOverlay"}}, std::nullopt},
      {"mute", {{"hotkey-action", "Mute"}}, std::nullopt},
      {"quit", {}, 0},
      {"Quit", {}, std::nullopt},
      {"mute ", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeApp app;
    on_tray_menu_event(app, c.id);
    EXPECT_EQ(app.emitted(), c.events);
    EXPECT_EQ(app.exit_code, c.exit_code);
  }
}

TEST(SecondInstance, EmitsBackToSettingsWhateverTheArguments) {
  FakeApp app;
  on_second_instance(app, {"veyrola", "--flag", "https://example.com"}, "/some/where");
  // An empty argument list and folder are accepted, and each call emits its own event.
  on_second_instance(app, {}, "");
  EXPECT_EQ(app.emitted(), (Events{{"hotkey-action", "BackToSettings"}, {"hotkey-action", "BackToSettings"}}));
  EXPECT_FALSE(app.exit_code.has_value());
}

TEST(Setup, FailsWithoutAWindowIconAndStartsTheHotkeysAndTrayWithOne) {
  {
    FakeApp app;
    app.ctx.default_window_icon.reset();
    auto result = on_setup(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no default window icon configured");
    app.drain();
  }
  FakeApp app;
  app.ctx.default_window_icon = small_icon();
  ASSERT_TRUE(on_setup(app).has_value());
  app.drain();
  EXPECT_EQ(app.trays.size(), 1u);
  // The list is compared in order as well as content.
  EXPECT_EQ(app.shortcuts.registered(),
            (std::vector<std::string>{"F9", "F8", "F11", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"}));
}

}  // namespace
}  // namespace veyrola::app
