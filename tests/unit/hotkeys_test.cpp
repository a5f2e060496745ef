#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/hotkeys.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// "[target][LEVEL] message" of every record, in order.
std::vector<std::string> records(const LogCapture& logs) {
  std::vector<std::string> out;
  for (auto& line : logs.lines()) out.push_back(line.substr(line.find("][", line.find("][") + 2) + 1));
  return out;
}

Hotkeys custom(std::string a, std::string b, std::string c, std::string d, std::string e) {
  return Hotkeys{std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)};
}

TEST(RegisterHotkeys, DefaultsRegisterInBindingOrderWithOneInfoLineEach) {
  LogCapture logs;
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  EXPECT_EQ(app.shortcuts.registered(),
            (std::vector<std::string>{"F9", "F8", "F11", "Control+Alt+ArrowUp", "Control+Alt+ArrowDown"}));
  EXPECT_EQ(records(logs), (std::vector<std::string>{
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F9 -> ToggleOverlay",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F8 -> Mute",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F11 -> BackToSettings",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered Control+Alt+ArrowUp -> VolumeUp",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered Control+Alt+ArrowDown -> VolumeDown",
                            }));
}

TEST(RegisterHotkeys, EmptyAndNoneInAnyCaseLeaveTheActionUnbound) {
  struct Case {
    std::string text;
    bool skipped;
  };
  const Case cases[] = {{"", true},       {"none", true},   {"NONE", true},  {"NoNe", true},
                        {" none", false}, {"none ", false}, {"nones", false}, {"n0ne", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    LogCapture logs;
    FakeApp app;
    ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());  // an earlier set holding F8
    ASSERT_TRUE(register_hotkeys(app, custom("F9", c.text, "F11", "F1", "F2")).has_value());
    auto expected = c.skipped ? std::vector<std::string>{"F9", "F11", "F1", "F2"}
                              : std::vector<std::string>{"F9", c.text, "F11", "F1", "F2"};
    EXPECT_EQ(app.shortcuts.registered(), expected);
    EXPECT_FALSE(app.shortcuts.press(app, "F8")) << "the earlier binding must be gone";
    auto lines = records(logs);
    EXPECT_EQ(lines.size(), 5u + expected.size());
  }
}

TEST(RegisterHotkeys, AllUnboundSucceedsWithNothingActive) {
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  ASSERT_TRUE(register_hotkeys(app, custom("", "none", "NONE", "", "None")).has_value());
  EXPECT_TRUE(app.shortcuts.registered().empty());
}

TEST(RegisterHotkeys, FailuresAreLoggedJoinedAndDoNotStopTheOthers) {
  LogCapture logs;
  FakeApp app;
  app.shortcuts.refuse["F8"] = "`F8` cannot be registered: another application has grabbed it";
  app.shortcuts.refuse["Control+Alt+ArrowUp"] = "grab refused";
  auto result = register_hotkeys(app, Hotkeys{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "some hotkeys failed to register: F8 (`F8` cannot be registered: another application has grabbed it), "
            "Control+Alt+ArrowUp (grab refused)");
  EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F9", "F11", "Control+Alt+ArrowDown"}));
  auto lines = records(logs);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1],
            "[veyrola_lib::hotkeys][WARN] hotkeys: FAILED to register F8 -> Mute: `F8` cannot be registered: another "
            "application has grabbed it (another app/driver may own this combo)");
  EXPECT_EQ(lines[3],
            "[veyrola_lib::hotkeys][WARN] hotkeys: FAILED to register Control+Alt+ArrowUp -> VolumeUp: grab refused "
            "(another app/driver may own this combo)");
}

TEST(RegisterHotkeys, UnregisterFailureIsReturnedUnchangedAndRegistersNothing) {
  LogCapture logs;
  FakeApp app;
  app.shortcuts.unregister_error = "X connection lost";
  auto result = register_hotkeys(app, Hotkeys{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "X connection lost");
  EXPECT_TRUE(app.shortcuts.registered().empty());
  EXPECT_TRUE(records(logs).empty());
}

TEST(RegisterHotkeys, EachPressEmitsItsActionAndReleasesEmitNothing) {
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, custom("F9", "F8", "F11", "Super+K", "7")).has_value());
  const std::pair<const char*, const char*> presses[] = {
      {"F9", "ToggleOverlay"}, {"F8", "Mute"}, {"F11", "BackToSettings"}, {"Super+K", "VolumeUp"}, {"7", "VolumeDown"}};
  for (const auto& [key, action] : presses) {
    SCOPED_TRACE(key);
    app.events.clear();
    ASSERT_TRUE(app.shortcuts.press(app, key, shell::ShortcutState::Pressed));
    ASSERT_TRUE(app.shortcuts.press(app, key, shell::ShortcutState::Released));
    EXPECT_EQ(app.emitted(), (std::vector<std::pair<std::string, shell::Json>>{{"hotkey-action", action}}));
  }
}

TEST(StartupHotkeyRegistration, RegistersAndLogsAFailureAsIncomplete) {
  LogCapture logs;
  FakeApp app;
  app.shortcuts.refuse["F11"] = "taken";
  spawn_startup_hotkey_registration(app, Hotkeys{});
  app.drain();
  EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F9", "F8", "Control+Alt+ArrowUp", "Control+Alt+ArrowDown"}));
  auto lines = records(logs);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[veyrola_lib][WARN] hotkeys: startup registration incomplete: some hotkeys failed to register: F11 (taken)");
}

// The re-registration reads the stored record (defaults here); the start-up set is a custom one.
void wait_for_main_work(FakeApp& app) {
  for (int i = 0; i < 500 && app.pending_main_work() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(app.pending_main_work(), 1u);
}

TEST(StartupHotkeyRegistration, ALaterReregistrationWinsWhicheverRunsFirst) {
  const Hotkeys startup = custom("F1", "F2", "F3", "F4", "F5");
  const std::vector<std::string> stored{"F9", "F8", "F11", "Control+Alt+ArrowUp", "Control+Alt+ArrowDown"};
  {
    SCOPED_TRACE("re-registration before the start-up job reaches the main thread");
    FakeApp app;
    app.defer_main_work = true;
    spawn_startup_hotkey_registration(app, startup);
    wait_for_main_work(app);
    ASSERT_TRUE(reregister_hotkeys(app).has_value());
    app.run_main_work();
    app.drain();
    EXPECT_EQ(app.shortcuts.registered(), stored);
  }
  {
    SCOPED_TRACE("re-registration after the start-up job");
    FakeApp app;
    app.defer_main_work = true;
    spawn_startup_hotkey_registration(app, startup);
    wait_for_main_work(app);
    app.run_main_work();
    app.drain();
    EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}));
    ASSERT_TRUE(reregister_hotkeys(app).has_value());
    EXPECT_EQ(app.shortcuts.registered(), stored);
  }
}

TEST(StartupHotkeyRegistration, EndsWhenTheMainLoopDropsItsWork) {
  // Shared with the thread that waits for the job: a job that never ends keeps it alive.
  auto app = std::make_shared<FakeApp>();
  app->defer_main_work = true;
  spawn_startup_hotkey_registration(*app, Hotkeys{});
  wait_for_main_work(*app);
  app->drop_main_work();
  auto finished = std::make_shared<std::promise<void>>();
  auto waited = finished->get_future();
  std::thread([app, finished] {
    app->drain();
    finished->set_value();
  }).detach();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the start-up job still waits for work the main loop dropped";
  EXPECT_TRUE(app->shortcuts.registered().empty());
}

}  // namespace
}  // namespace veyrola::app
