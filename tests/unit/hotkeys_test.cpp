/*
 * Drives the hotkey functions against a fake application whose shortcut service can be told to
 * refuse keys and whose main-thread and delayed work the tests can hold back and run by hand. A
 * set of bindings is registered, after which the tests read the active keys, the log records, the
 * emitted events and the status answers. The later tests set aside the bindings for a key capture
 * and check each way they return. Where start-up work is deferred, a test has to wait until the
 * job is queued before running or dropping it, or the order under test would be left to chance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/hotkeys.hpp"
#include "app/lib.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::app {
namespace {

using shell::Json;
using testing::FakeApp;
using testing::LogCapture;

// "[target][LEVEL] message" of every record, in order.
std::vector<std::string> records(const LogCapture& logs) {
  std::vector<std::string> out;
  // Cuts the first two bracketed fields by looking for the second "][" and starting at its opening
  // bracket. From "[a][b][target][INFO] x" this leaves "[target][INFO] x".
  for (auto& line : logs.lines()) out.push_back(line.substr(line.find("][", line.find("][") + 2) + 1));
  return out;
}

// The five keys are, in order, for toggling the overlay, muting, going back to the settings,
// volume up and volume down.
Hotkeys custom(std::string a, std::string b, std::string c, std::string d, std::string e) {
  return Hotkeys{std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)};
}

TEST(RegisterHotkeys, DefaultsRegisterInBindingOrderWithOneInfoLineEach) {
  LogCapture logs;
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  EXPECT_EQ(app.shortcuts.registered(),
            (std::vector<std::string>{"F9", "F8", "F11", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"}));
  EXPECT_EQ(records(logs), (std::vector<std::string>{
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F9 -> ToggleOverlay",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F8 -> Mute",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered F11 -> BackToSettings",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered Control+Shift+ArrowUp -> VolumeUp",
                                "[veyrola_lib::hotkeys][INFO] hotkeys: registered Control+Shift+ArrowDown -> VolumeDown",
                            }));
}

TEST(RegisterHotkeys, EmptyAndNoneInAnyCaseLeaveTheActionUnbound) {
  struct Case {
    std::string text;
    bool skipped;
  };
  // Only the exact word in any letter case, or an empty text, means unbound. Spaces are not
  // trimmed, so " none" is handed to the service as if it were a key.
  const Case cases[] = {{"", true},       {"none", true},   {"NONE", true},  {"NoNe", true},
                        {" none", false}, {"none ", false}, {"nones", false}, {"n0ne", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    LogCapture logs;
    FakeApp app;
    ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());  // an earlier set holding F8
    ASSERT_TRUE(register_hotkeys(app, custom("F9", c.text, "F11", "F1", "F2")).has_value());
    // A skipped action leaves a gap that the later ones close, so four keys remain in binding
    // order. Otherwise the odd text itself appears as the second key.
    auto expected = c.skipped ? std::vector<std::string>{"F9", "F11", "F1", "F2"}
                              : std::vector<std::string>{"F9", c.text, "F11", "F1", "F2"};
    EXPECT_EQ(app.shortcuts.registered(), expected);
    EXPECT_FALSE(app.shortcuts.press(app, "F8")) << "the earlier binding must be gone";
    auto lines = records(logs);
    // The earlier set logged five lines and the new one logs a line for each key it registers. An
    // unbound action logs nothing, which makes nine lines when skipped and ten when not.
    EXPECT_EQ(lines.size(), 5u + expected.size());
  }
}

TEST(RegisterHotkeys, AllUnboundSucceedsWithNothingActive) {
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  // The defaults are registered first, so the empty list below shows that the old keys were
  // released and not merely that none were added.
  ASSERT_TRUE(register_hotkeys(app, custom("", "none", "NONE", "", "None")).has_value());
  EXPECT_TRUE(app.shortcuts.registered().empty());
}

TEST(RegisterHotkeys, FailuresAreLoggedJoinedAndDoNotStopTheOthers) {
  LogCapture logs;
  FakeApp app;
  // Each entry makes the fake service turn down that key with the given text, which then has to
  // appear unchanged in both the log and the returned error.
  app.shortcuts.refuse["F8"] = "`F8` cannot be registered: another application has grabbed it";
  app.shortcuts.refuse["Control+Shift+ArrowUp"] = "grab refused";
  auto result = register_hotkeys(app, Hotkeys{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "some hotkeys failed to register: F8 (`F8` cannot be registered: another application has grabbed it), "
            "Control+Shift+ArrowUp (grab refused)");
  EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F9", "F11", "Control+Shift+ArrowDown"}));
  auto lines = records(logs);
  // Each binding gets one line whether it succeeds or fails, so the refused second and fourth keys
  // are found at positions 1 and 3.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1],
            "[veyrola_lib::hotkeys][WARN] hotkeys: FAILED to register F8 -> Mute: `F8` cannot be registered: another "
            "application has grabbed it (another app/driver may own this combo)");
  EXPECT_EQ(lines[3],
            "[veyrola_lib::hotkeys][WARN] hotkeys: FAILED to register Control+Shift+ArrowUp -> VolumeUp: grab refused "
            "(another app/driver may own this combo)");
}

TEST(RegisterHotkeys, UnregisterFailureIsReturnedUnchangedAndRegistersNothing) {
  LogCapture logs;
  FakeApp app;
  // The old keys are released before new ones are taken. When that first step fails, its error is
  // returned as it is, without the summary text, and no key is tried or logged.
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
    // The whole list is compared after a press and a release, so a second event sent on the
    // release would fail here as well.
    EXPECT_EQ(app.emitted(), (std::vector<std::pair<std::string, shell::Json>>{{"hotkey-action", action}}));
  }
}

TEST(StartupHotkeyRegistration, RegistersAndLogsAFailureAsIncomplete) {
  LogCapture logs;
  FakeApp app;
  app.shortcuts.refuse["F11"] = "taken";
  spawn_startup_hotkey_registration(app, Hotkeys{});
  // The registration runs as a job of its own, so the test waits for it to finish before looking
  // at keys and log. The summary warning comes after the lines for the single keys.
  app.drain();
  EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F9", "F8", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"}));
  auto lines = records(logs);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[veyrola_lib][WARN] hotkeys: startup registration incomplete: some hotkeys failed to register: F11 (taken)");
}

// The re-registration reads the stored record (defaults here); the start-up set is a custom one.
void wait_for_main_work(FakeApp& app) {
  // Polls up to 500 times with 10 milliseconds between, about five seconds in all. The job queues
  // its main-thread work from elsewhere, so it may not be there yet when the caller arrives.
  for (int i = 0; i < 500 && app.pending_main_work() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(app.pending_main_work(), 1u);
}

TEST(StartupHotkeyRegistration, ALaterReregistrationWinsWhicheverRunsFirst) {
  const Hotkeys startup = custom("F1", "F2", "F3", "F4", "F5");
  const std::vector<std::string> stored{"F9", "F8", "F11", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"};
  {
    SCOPED_TRACE("re-registration before the start-up job reaches the main thread");
    FakeApp app;
    app.defer_main_work = true;
    spawn_startup_hotkey_registration(app, startup);
    wait_for_main_work(app);
    // The start-up set is already queued when the stored one is registered. Running the queued
    // work afterwards must not put the older set back.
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
    // The queued work runs first this time, so the start-up set does become active, and the later
    // call then replaces it in the usual way.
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
  // The wait is done on a detached thread, so a job that never ends fails the test after ten
  // seconds instead of hanging it. The thread shares ownership of the application and the promise,
  // because it may outlive the test body.
  std::thread([app, finished] {
    app->drain();
    finished->set_value();
  }).detach();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the start-up job still waits for work the main loop dropped";
  EXPECT_TRUE(app->shortcuts.registered().empty());
}

// What `hotkey_status` answers, whenever it answers (possibly on another thread).
struct StatusAnswer {
  std::mutex mutex;
  std::optional<Json> value;
  std::optional<Json> get() {
    std::lock_guard lock(mutex);
    return value;
  }
};
// Asks for the status and returns at once with a holder that stays empty until the answer comes.
// The callback shares ownership of it, since it may run after this function has returned. An error
// is stored as a text beginning with "error: ".
std::shared_ptr<StatusAnswer> ask_status(FakeApp& app) {
  auto answer = std::make_shared<StatusAnswer>();
  hotkey_status(app, [answer](Result<Json> r) {
    std::lock_guard lock(answer->mutex);
    answer->value = r ? *r : Json("error: " + r.error());
  });
  return answer;
}

TEST(HotkeyStatus, NamesEachBoundActionThatIsNotActiveAndWhy) {
  FakeApp app;
  app.shortcuts.refuse["F8"] = "`F8` cannot be registered: another application has grabbed it";
  app.shortcuts.refuse["Control+Shift+ArrowUp"] = "grab refused";
  // No action is bound to this key, so its refusal must not show up in the answer.
  app.shortcuts.refuse["F2"] = "refused, but unbound below";
  ASSERT_FALSE(register_hotkeys(app, custom("F9", "F8", "none", "Control+Shift+ArrowUp", "F1")).has_value());
  // The page shows the reason beside the key, so the service's naming of the key is left out.
  EXPECT_EQ(ask_status(app)->get().value_or(Json()).dump(),
            R"({"toggle_overlay":null,"mute":"another application has grabbed it","back_to_settings":null,)"
            R"("volume_up":"grab refused","volume_down":null})");

  // With the refusals gone, a new registration has to clear the earlier reasons and not add to
  // them.
  app.shortcuts.refuse.clear();
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  EXPECT_EQ(ask_status(app)->get().value_or(Json()).dump(),
            R"({"toggle_overlay":null,"mute":null,"back_to_settings":null,"volume_up":null,"volume_down":null})");

  // When the old keys cannot be released, no new one is tried, so each bound action reports that
  // one error. The mute action is unbound here and stays null, the same value as for an active
  // key.
  app.shortcuts.unregister_error = "X connection lost";
  ASSERT_FALSE(register_hotkeys(app, custom("F9", "", "F11", "F1", "F2")).has_value());
  EXPECT_EQ(ask_status(app)->get().value_or(Json()).dump(),
            R"({"toggle_overlay":"X connection lost","mute":null,"back_to_settings":"X connection lost",)"
            R"("volume_up":"X connection lost","volume_down":"X connection lost"})");
}

TEST(HotkeyStatus, AQuestionBeforeTheStartUpRegistrationGetsItsOutcome) {
  FakeApp app;
  app.defer_main_work = true;
  app.shortcuts.refuse["F11"] = "taken";
  auto early = ask_status(app);
  spawn_startup_hotkey_registration(app, Hotkeys{});
  wait_for_main_work(app);
  // The question was asked before any registration had run. It must stay open, because answering
  // now would report a state that no outcome supports yet.
  EXPECT_FALSE(early->get()) << "answered before the registration ran";
  app.run_main_work();
  app.drain();
  ASSERT_TRUE(early->get());
  EXPECT_EQ((*early->get())["back_to_settings"], "taken");
  EXPECT_TRUE((*early->get())["toggle_overlay"].is_null());
}

// These are the default bindings, which registering again also yields in these tests because the
// stored record holds the defaults.
const std::vector<std::string> kStoredSet{"F9", "F8", "F11", "Control+Shift+ArrowUp", "Control+Shift+ArrowDown"};

TEST(HotkeyCapture, TheGrabsStepAsideUntilItEndsHoweverItEnds) {
  struct Case {
    const char* name;
    // The endings return nothing because the fatal assertions inside them need a function without
    // a result.
    std::function<void(FakeApp&)> end;
  };
  const Case cases[] = {
      {"the page ends it", [](FakeApp& app) { ASSERT_TRUE(end_hotkey_capture(app).has_value()); }},
      {"the control window loses the focus",
       [](FakeApp& app) { on_control_window_event(app, shell::WindowEvent::Unfocused); }},
      {"a rebind registers again", [](FakeApp& app) { ASSERT_TRUE(reregister_hotkeys(app).has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
    ASSERT_TRUE(begin_hotkey_capture(app).has_value());
    // A second beginning while the keys are already aside must succeed and change nothing about
    // them.
    ASSERT_TRUE(begin_hotkey_capture(app).has_value()) << "the page renews it";
    EXPECT_TRUE(app.shortcuts.registered().empty());
    EXPECT_FALSE(app.shortcuts.press(app, "F8")) << "a bound key must reach the page while it captures";
    c.end(app);
    EXPECT_EQ(app.shortcuts.registered(), kStoredSet);
    app.events.clear();
    EXPECT_TRUE(app.shortcuts.press(app, "F8"));
    EXPECT_EQ(app.emitted(), (std::vector<std::pair<std::string, Json>>{{"hotkey-action", "Mute"}}));
  }
}

TEST(HotkeyCapture, APageThatSaysNothingMoreGetsItsHotkeysBackAfterTheHold) {
  LogCapture logs;
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  ASSERT_TRUE(begin_hotkey_capture(app).has_value());
  ASSERT_TRUE(begin_hotkey_capture(app).has_value());
  // Each beginning queues delayed work with the hold time as its first part, so two entries are
  // waiting now.
  ASSERT_EQ(app.delayed_work.front().first, kCaptureHold);
  // The page renews the capture: only the newest hold's end counts, not the first one's.
  app.delayed_work.pop_back();
  // The newest entry was taken out above, so the one that runs belongs to the first beginning. It
  // is outdated by the renewal and must leave the keys aside.
  EXPECT_EQ(app.run_delayed_work(), 1u);
  EXPECT_TRUE(app.shortcuts.registered().empty());

  ASSERT_TRUE(begin_hotkey_capture(app).has_value());
  // This entry belongs to the latest beginning and is still valid, so the bindings come back
  // without a call from the page.
  EXPECT_EQ(app.run_delayed_work(), 1u);
  EXPECT_EQ(app.shortcuts.registered(), kStoredSet);
  auto info = logs.messages("veyrola_lib::hotkeys", "INFO");
  // Exactly one such line is expected: the outdated hold that ran earlier must not have reported a
  // restoration.
  EXPECT_EQ(std::count(info.begin(), info.end(), "hotkeys: key capture ended without word from the page; bindings restored"), 1);
}

TEST(HotkeyCapture, AStartUpRegistrationStillUnderWayDoesNotTakeTheKeysBack) {
  FakeApp app;
  app.defer_main_work = true;
  auto early = ask_status(app);
  spawn_startup_hotkey_registration(app, custom("F1", "F2", "F3", "F4", "F5"));
  wait_for_main_work(app);
  // The capture begins while the start-up set is still queued, so the queued work finds a capture
  // under way when it runs and must not register its keys.
  ASSERT_TRUE(begin_hotkey_capture(app).has_value());
  app.run_main_work();
  EXPECT_TRUE(app.shortcuts.registered().empty());
  ASSERT_TRUE(end_hotkey_capture(app).has_value());
  // Ending the capture registers the stored set, not the start-up set that was held off, so F1 to
  // F5 do not appear.
  EXPECT_EQ(app.shortcuts.registered(), kStoredSet);
  ASSERT_TRUE(early->get()) << "the status question is answered by the registration that did run";
}

TEST(HotkeyCapture, EndingWithoutACaptureChangesNothing) {
  FakeApp app;
  // The set differs from the stored one on purpose. If ending without a capture registered again,
  // the defaults would replace F1 to F5 and the comparison would fail.
  ASSERT_TRUE(register_hotkeys(app, custom("F1", "F2", "F3", "F4", "F5")).has_value());
  ASSERT_TRUE(end_hotkey_capture(app).has_value());
  on_control_window_event(app, shell::WindowEvent::Unfocused);
  EXPECT_EQ(app.shortcuts.registered(), (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}));
}

TEST(HotkeyCapture, AServiceThatCannotLetGoIsAnError) {
  FakeApp app;
  ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
  app.shortcuts.unregister_error = "X connection lost";
  auto begun = begin_hotkey_capture(app);
  // A capture can only work if the keys are released, so the failed release is passed on with the
  // service's own text.
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), "X connection lost");
}

}  // namespace
}  // namespace veyrola::app

namespace veyrola::app {
namespace {

// A key is tried before the page saves it: the answer says whether another program holds it, and
// the program's own bindings are as before afterwards, in a capture (aside) and outside one.
TEST(TryHotkey, TellsWhetherAKeyIsFreeAndLeavesTheBindingsAsTheyWere) {
  for (bool capturing : {true, false}) {
    SCOPED_TRACE(capturing ? "during a capture" : "outside a capture");
    FakeApp app;
    // The refused key is not among the defaults, so the registration that follows still succeeds
    // as a whole.
    app.shortcuts.refuse["F7"] = "`F7` cannot be registered: another application has grabbed it";
    ASSERT_TRUE(register_hotkeys(app, Hotkeys{}).has_value());
    if (capturing) {
      ASSERT_TRUE(begin_hotkey_capture(app).has_value());
    }
    // During a capture no key is active, and the trials must not bring any back. Outside one, the
    // full default set must still be there.
    const std::vector<std::string> bound = capturing ? std::vector<std::string>{} : kStoredSet;

    auto taken = try_hotkey(app, "F7");
    ASSERT_FALSE(taken.has_value());
    // The leading part that names the key is left out of the reason, as it is in the status
    // answer.
    EXPECT_EQ(taken.error(), "another application has grabbed it");
    EXPECT_EQ(app.shortcuts.registered(), bound);
    // One of the program's own keys is free for another action of its own.
    EXPECT_TRUE(try_hotkey(app, "F8").has_value());
    // Unbinding an action takes no key from the service, so the word for it is accepted as well.
    EXPECT_TRUE(try_hotkey(app, "none").has_value());
    EXPECT_EQ(app.shortcuts.registered(), bound);
    app.events.clear();
    EXPECT_EQ(app.shortcuts.press(app, "F8"), !capturing) << "the trial leaves no handler behind";
    // Outside a capture the press must give exactly one event. A handler left over from the trial
    // could add a second, and a lost binding would give none.
    EXPECT_EQ(app.emitted().size(), capturing ? 0u : 1u);
  }
}

}  // namespace
}  // namespace veyrola::app
