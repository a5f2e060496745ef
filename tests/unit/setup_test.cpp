/*
 * Runs on_setup against a FakeApp and checks what start-up leaves behind: the saved device id, the
 * AppState, the log, standard error and the handlers for window and monitor changes. A test fills
 * the fake with files, windows, monitors or a save error, calls start, and then fires events or
 * reads results from the same fake. LogCapture is set up before start so that start-up lines are
 * caught. Starting the program again is played by a new FakeApp, which knows an earlier run only
 * if its saved files are copied over.
 */
#include <regex>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/lib.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "overlay/overlay.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/recording_responder.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// The fixed 4 and the [89ab] are the version and variant digits of a random UUID. Hex letters must
// be lower case, and regex_match makes the whole string fit.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Reads the id from the saved file and not from AppState, so it proves that the id was written. A
// missing file or key throws and fails the test.
std::string stored_device_id(FakeApp& app) {
  return app.saved_files.at("settings.json").at("settings").at("device_id").get<std::string>();
}

struct Started {
  Status result;
  std::string err;  // what went to standard error
};

// The capture has to begin before on_setup and end after it. Ending it here lets a test call start
// several times, since gtest allows one capture of a stream at a time.
Started start(FakeApp& app) {
  ::testing::internal::CaptureStderr();
  auto result = on_setup(app);
  return {result, ::testing::internal::GetCapturedStderr()};
}

TEST(OnSetup, WarnsOnceWhenTheBuildHasNoUpdaterKey) {
  const std::string kWarning = "updater: this build has no updater public key \u2014 updates are switched off";
  for (const char* key : {"", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    SCOPED_TRACE(key);
    // Made anew in each pass, so the warning of one key is not counted for the next.
    LogCapture logs;
    FakeApp app;
    app.ctx.plugins["updater"] = {{"pubkey", key}};
    ASSERT_TRUE(start(app).result);
    auto warnings = logs.messages("veyrola_lib::updater", "WARN");
    // Comparing the whole list catches a repeated warning as well as a missing one.
    EXPECT_EQ(warnings, *key ? std::vector<std::string>{} : std::vector<std::string>{kWarning});
  }
}

TEST(OnSetup, FirstStartSavesAFreshDeviceIdAndBuildsState) {
  LogCapture logs;
  FakeApp app;
  app.add_window("control");
  auto started = start(app);
  ASSERT_TRUE(started.result) << started.result.error();
  EXPECT_EQ(started.err, "");
  // The start line must be the first INFO line of this target; at(0) throws when there is none.
  EXPECT_EQ(logs.messages("veyrola_lib", "INFO").at(0), "Veyrola v2.0.9 [PROD] starting");

  const std::string id = stored_device_id(app);
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  EXPECT_EQ(app.save_count, 1);

  auto state = app.try_state<AppState>();
  ASSERT_TRUE(state);
  // Only the id is copied from the result, so any other setting that differs from its default
  // fails the comparison.
  Settings expected = default_settings();
  expected.device_id = id;
  EXPECT_EQ(*state->settings.lock(), expected);
  EXPECT_FALSE(state->overlay_enabled || state->overlay_confirmed || state->identified);
  EXPECT_EQ(state->login_generation, 0u);
  EXPECT_EQ(*state->session_jws.lock(), std::nullopt);
  EXPECT_FALSE(state->desktop_config.lock()->has_value());
  EXPECT_FALSE(state->pending_update.lock()->has_value());
  EXPECT_FALSE(state->analytics_user_id.lock()->has_value());
  EXPECT_FALSE(state->analytics_internal_user_id.lock()->has_value());
  EXPECT_FALSE(state->analytics_user_name.lock()->has_value());
}

// Set up, the program moves an open overlay when its monitor goes away.
TEST(OnSetup, AnOpenOverlayFollowsTheMonitors) {
  FakeApp app;
  // B begins at x = 1920, where A ends, so the two stand side by side. Once B is gone, the overlay
  // must sit at A's origin, 0,0.
  app.monitors = {{"A", {0, 0}, {1920, 1080}, 1.0}, {"B", {1920, 0}, {2560, 1440}, 1.0}};
  ASSERT_TRUE(start(app).result);
  ASSERT_TRUE(overlay::show_overlay(app, "https://a.example/", 1, 100, 100, false));
  app.change_monitors({app.monitors[0]});
  EXPECT_EQ(app.window("overlay")->position, (shell::PhysicalPosition{0, 0}));
}

TEST(OnSetup, SecondStartKeepsTheIdAndWritesNothing) {
  FakeApp first;
  ASSERT_TRUE(start(first).result);
  FakeApp second;
  // Copying the files and nothing else imitates a restart: what was on disk stays, what was in
  // memory is lost.
  second.saved_files = first.saved_files;
  ASSERT_TRUE(start(second).result);
  EXPECT_EQ(second.save_count, 0);
  EXPECT_EQ(second.try_state<AppState>()->settings.lock()->device_id, stored_device_id(first));
}

TEST(OnSetup, EmptyDeviceIdIsAFirstStart) {
  FakeApp app;
  Settings stored;
  // Shows that adding the id keeps the other stored settings: the volume must still be 30 after
  // the save.
  stored.volume = 30;
  app.saved_files["settings.json"] = shell::Json{{"settings", settings_to_json(stored)}};
  ASSERT_TRUE(start(app).result);
  EXPECT_TRUE(std::regex_match(stored_device_id(app), kUuidV4));
  EXPECT_EQ(app.saved_files["settings.json"]["settings"]["volume"], 30);
}

TEST(OnSetup, FailedDeviceIdSaveIsPrintedAndStartGoesOn) {
  LogCapture logs;
  FakeApp app;
  auto control = app.add_window("control");
  // Saves fail with this text until save_error is reset further down.
  app.save_error = "failed to write /ro/settings.json: Read-only file system";
  auto started = start(app);
  ASSERT_TRUE(started.result);
  EXPECT_EQ(started.err, "analytics: failed to persist device_id: failed to write /ro/settings.json: Read-only "
                         "file system\n");
  // The new id is used for this run; nothing about it reaches the log.
  auto state = app.try_state<AppState>();
  ASSERT_TRUE(state);
  const std::string id = state->settings.lock()->device_id;
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  for (auto& line : logs.lines()) EXPECT_EQ(line.find("device_id"), std::string::npos) << line;
  // The settings will not be kept: the log says so, and so does the page, which asks at its start
  // and is told when that changes.
  EXPECT_TRUE(logs.contains("[veyrola_lib::settings][WARN] settings: cannot be written, changes last until the program "
                            "ends: failed to write /ro/settings.json: Read-only file system"))
      << logs.text();
  // Asks through the command handler, as the page does. The fallback for value_or keeps a missing
  // reply from crashing the test.
  auto settings_kept = [&] {
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke("settings_kept", shell::Json::object(), responder);
    EXPECT_TRUE(invoke_handler(app, invoke));
    return responder->answered().value_or(testing::RecordingResponder::Answer{false, nullptr, {}}).value;
  };
  EXPECT_EQ(settings_kept(), shell::Json(false));
  app.save_error.reset();
  // One successful save after the error is lifted is enough to turn the answer to true.
  ASSERT_TRUE(persist_settings(app, *state->settings.lock()));
  EXPECT_EQ(settings_kept(), shell::Json(true));
  EXPECT_TRUE(logs.contains("[veyrola_lib::settings][INFO] settings: written again; changes are kept from here on"));
  std::vector<shell::Json> told;
  for (const auto& [name, payload] : app.emitted())
    if (name == "settings-kept") told.push_back(payload);
  // The failed save during start-up tells false and the later good one tells true; the exact list
  // rules out repeats and a changed order.
  EXPECT_EQ(told, (std::vector<shell::Json>{false, true}));
  // The close handler is attached all the same.
  control->fire(shell::WindowEvent::CloseRequested);
  EXPECT_EQ(app.exit_code, 0);

  // A later start makes a different id.
  FakeApp next;
  ASSERT_TRUE(start(next).result);
  EXPECT_NE(stored_device_id(next), id);
}

const std::string kCloseLine = "control window close requested \u2014 quitting";

TEST(ControlWindowClose, DestroysTheOverlayAndExitsZero) {
  LogCapture logs;
  FakeApp app;
  auto control = app.add_window("control");
  auto overlay = app.add_window("overlay");
  ASSERT_TRUE(start(app).result);

  control->fire(shell::WindowEvent::Focused);
  control->fire(shell::WindowEvent::Unfocused);
  EXPECT_FALSE(app.exit_code) << "only a close request ends the program";
  EXPECT_FALSE(overlay->destroyed);

  control->fire(shell::WindowEvent::CloseRequested);
  // The test's own handle still reaches the window after the app has dropped it from its list.
  EXPECT_TRUE(overlay->destroyed);
  EXPECT_EQ(app.get_window("overlay"), nullptr);
  EXPECT_EQ(app.exit_code, 0);
  auto info = logs.messages("veyrola_lib", "INFO");
  // back() requires the quitting line to be the last INFO line of this target.
  EXPECT_EQ(info.back(), kCloseLine);
  EXPECT_TRUE(logs.messages("veyrola_lib", "WARN").empty());
}

TEST(ControlWindowClose, OverlayDestroyFailureIsAWarningAndExitGoesOn) {
  LogCapture logs;
  FakeApp app;
  auto control = app.add_window("control");
  // Failures are keyed by operation; this text must come back at the end of the warning.
  app.add_window("overlay")->failures["destroy"] = "webview gone";
  ASSERT_TRUE(start(app).result);
  control->fire(shell::WindowEvent::CloseRequested);
  EXPECT_EQ(logs.messages("veyrola_lib", "WARN"), std::vector<std::string>{"overlay destroy on exit failed: webview gone"});
  EXPECT_EQ(app.exit_code, 0);
}

TEST(ControlWindowClose, WithoutOverlayNoWarning) {
  LogCapture logs;
  FakeApp app;
  // No overlay is added here, so the close handler must take its absence as nothing to do and not
  // as a failed destroy.
  auto control = app.add_window("control");
  ASSERT_TRUE(start(app).result);
  control->fire(shell::WindowEvent::CloseRequested);
  EXPECT_EQ(logs.messages("veyrola_lib", "INFO").back(), kCloseLine);
  EXPECT_TRUE(logs.messages("veyrola_lib", "WARN").empty());
  EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
}  // namespace veyrola::app
