/*
 * Checks how a call's name and JSON payload turn into one answer. The first half dispatches
 * through small echo commands that read an argument and hand it back, so conversions and rejection
 * texts can be seen in isolation, along with the thread a command runs on. The second half goes
 * through the program's own handler with a managed state and checks settings, flags and failures.
 * A recording responder keeps the answer, the number of answers and the answering thread. Worker
 * commands answer later, so their results are read after a drain.
 */
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using testing::make_invoke;
using testing::RecordingResponder;

// Being no template, this overload is preferred for settings, which need their own writer; other
// types take the template below.
Json to_json(const Settings& s) { return settings_to_json(s); }
template <class T>
Json to_json(const T& v) {
  // The choice is made at compile time, so `*v` is compiled for the optional text alone and an
  // empty optional comes back as null.
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return v ? Json(*v) : Json(nullptr);
  else return Json(v);
}

// A command that reads one argument and answers it back.
template <class T>
Command echo(std::string_view name, std::string_view key, RunsOn runs_on = RunsOn::Main) {
  // The name and key are views, and the key is copied into the closure as a view. The texts must
  // outlive the command, which string literals do.
  return {name, runs_on, [key](CommandCall& call) -> Result<Json> {
            auto v = call.arg<T>(key);
            // The argument's own error becomes the rejection, so a test sees the reader's wording
            // unchanged.
            if (!v) return fail(v.error());
            return to_json(*v);
          }};
}

// Built on first use and kept until the program ends, so the reference stays valid for worker
// tasks as well.
const std::vector<Command>& argument_table() {
  static const std::vector<Command> table = {
      echo<std::uint8_t>("set_volume", "volume"),
      echo<std::int8_t>("nudge_volume", "delta"),
      echo<double>("grow_window", "delta"),
      echo<bool>("set_autostart", "enabled"),
      echo<std::uint64_t>("show_overlay", "monitorIndex"),
      echo<std::string>("track_name", "name"),
      echo<std::optional<std::string>>("identity", "userName"),
      echo<Json>("track_event", "props"),
      echo<Settings>("save_settings", "settings"),
      {"set_analytics_identity", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // The user id is read first and a failure returns at once, so a call wrong in both
         // arguments reports this one.
         auto user = call.arg<std::string>("userId");
         if (!user) return fail(user.error());
         auto name = call.arg<std::optional<std::string>>("userName");
         if (!name) return fail(name.error());
         return Json::array({*user, to_json(*name)});
       }},
      {"overlay_shown", RunsOn::Main,
       [](CommandCall& call) -> Result<Json> {
         // Asking for the state is a step that can fail; the tests over this table use an app with
         // no managed state to reach that error.
         auto state = call.state();
         if (!state) return fail(state.error());
         return Json((*state)->overlay_enabled.load());
       }},
      echo<std::uint64_t>("confirm_overlay", "monitorIndex", RunsOn::Worker),
  };
  return table;
}

// For a successful case `answer` is the value echoed back, for a refused one the complete
// rejection text.
struct ArgCase {
  std::string name;
  std::string command;
  std::string args;  // JSON text
  bool ok;
  Json answer;  // the result, or the rejection text
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ArgumentRules : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentRules, AnswerOrRejectionText) {
  const auto& c = GetParam();
  FakeApp app;
  auto responder = std::make_shared<RecordingResponder>();
  auto invoke = make_invoke(c.command, Json::parse(c.args), responder);
  // The return value says that the name was found in the table. It is true for refused arguments
  // too; the refusal itself is in the answer.
  ASSERT_TRUE(dispatch(argument_table(), app, invoke));
  auto answer = responder->answered();
  ASSERT_TRUE(answer) << "main commands answer before dispatch returns";
  EXPECT_EQ(answer->ok, c.ok) << answer->value.dump();
  EXPECT_EQ(answer->value, c.answer);
  // A second answer to the same call would be an error even with the right content.
  EXPECT_EQ(responder->answers(), 1);
}

// The frame that surrounds an argument error. With key "volume", command "set_volume" and reason
// "r" it gives: invalid args `volume` for command `set_volume`: r.
std::string invalid(std::string key, std::string command, std::string reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Integers are tested on both sides of their limits: 255 passes and 256 fails for u8, 127 passes
// and 128 and -129 fail for i8. Numbers are not converted from text, and 50.5 is not rounded. Keys
// are case-sensitive and extra keys are ignored. A missing optional text reads as null, whereas a
// missing argument of any JSON type is refused although null is a valid value for it. Settings
// given as a short array get defaults for what is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRules,
    ::testing::Values(
        ArgCase{"u8_50", "set_volume", R"({"volume":50})", true, 50},
        ArgCase{"u8_255", "set_volume", R"({"volume":255,"ignored":"x"})", true, 255},
        ArgCase{"u8_256", "set_volume", R"({"volume":256})", false,
                invalid("volume", "set_volume", "invalid value: integer `256`, expected u8")},
        ArgCase{"u8_minus_1", "set_volume", R"({"volume":-1})", false,
                invalid("volume", "set_volume", "invalid value: integer `-1`, expected u8")},
        ArgCase{"u8_50_5", "set_volume", R"({"volume":50.5})", false,
                invalid("volume", "set_volume", "invalid type: floating point `50.5`, expected u8")},
        ArgCase{"u8_text", "set_volume", R"({"volume":"50"})", false,
                invalid("volume", "set_volume", R"(invalid type: string "50", expected u8)")},
        ArgCase{"u8_missing", "set_volume", "{}", false,
                invalid("volume", "set_volume", "command set_volume missing required key volume")},
        ArgCase{"payload_not_an_object", "set_volume", "[50]", false,
                invalid("volume", "set_volume", "command set_volume missing required key volume")},
        ArgCase{"i8_minus_5", "nudge_volume", R"({"delta":-5})", true, -5},
        ArgCase{"i8_127", "nudge_volume", R"({"delta":127})", true, 127},
        ArgCase{"i8_128", "nudge_volume", R"({"delta":128})", false,
                invalid("delta", "nudge_volume", "invalid value: integer `128`, expected i8")},
        ArgCase{"i8_minus_129", "nudge_volume", R"({"delta":-129})", false,
                invalid("delta", "nudge_volume", "invalid value: integer `-129`, expected i8")},
        ArgCase{"f64_12", "grow_window", R"({"delta":12})", true, 12.0},
        ArgCase{"f64_12_5", "grow_window", R"({"delta":12.5})", true, 12.5},
        ArgCase{"f64_null", "grow_window", R"({"delta":null})", false,
                invalid("delta", "grow_window", "invalid type: null, expected f64")},
        ArgCase{"bool_true", "set_autostart", R"({"enabled":true})", true, true},
        ArgCase{"bool_1", "set_autostart", R"({"enabled":1})", false,
                invalid("enabled", "set_autostart", "invalid type: integer `1`, expected a boolean")},
        ArgCase{"index_big", "show_overlay", R"({"monitorIndex":18446744073709551615})", true,
                18446744073709551615ull},
        ArgCase{"index_minus_1", "show_overlay", R"({"monitorIndex":-1})", false,
                invalid("monitorIndex", "show_overlay", "invalid value: integer `-1`, expected u64")},
        ArgCase{"index_key_case", "show_overlay", R"({"monitorindex":1})", false,
                invalid("monitorIndex", "show_overlay", "command show_overlay missing required key monitorIndex")},
        ArgCase{"text", "track_name", R"({"name":"login_succeeded"})", true, "login_succeeded"},
        ArgCase{"text_null", "track_name", R"({"name":null})", false,
                invalid("name", "track_name", "invalid type: null, expected a string")},
        ArgCase{"optional_text_value", "identity", R"({"userName":"Ann"})", true, "Ann"},
        ArgCase{"optional_text_null", "identity", R"({"userName":null})", true, nullptr},
        ArgCase{"optional_text_missing", "identity", "{}", true, nullptr},
        ArgCase{"optional_text_number", "identity", R"({"userName":5})", false,
                invalid("userName", "identity", "invalid type: integer `5`, expected a string or null")},
        ArgCase{"any_json_null", "track_event", R"({"props":null})", true, nullptr},
        ArgCase{"any_json_object", "track_event", R"({"props":{"a":[1,"b"]}})", true, Json{{"a", {1, "b"}}}},
        ArgCase{"any_json_missing", "track_event", R"({"name":"x"})", false,
                invalid("props", "track_event", "command track_event missing required key props")},
        ArgCase{"settings_array_form", "save_settings", R"({"settings":["u",1,true,["A","B","C"]]})", true,
                Json::parse(R"({"url":"u","monitor_index":1,"muted":true,"hotkeys":{"toggle_overlay":"A","mute":"B",
                  "back_to_settings":"C","volume_up":"Control+Shift+ArrowUp","volume_down":"Control+Shift+ArrowDown"},
                  "opacity":100,"volume":100,"device_id":"","installed_tracked":false})")},
        ArgCase{"settings_reader_text", "save_settings", R"({"settings":["u",1,true,["A","B","C"],0,256]})", false,
                invalid("settings", "save_settings", "invalid value: integer `256`, expected u8 at `volume`")},
        ArgCase{"settings_not_a_record", "save_settings", R"({"settings":"x"})", false,
                invalid("settings", "save_settings", R"(invalid type: string "x", expected struct Settings)")},
        // Inputs are read in order: the first failure ends the call.
        ArgCase{"first_missing_key_wins", "set_analytics_identity", R"({"userName":5})", false,
                invalid("userId", "set_analytics_identity",
                        "command set_analytics_identity missing required key userId")},
        ArgCase{"only_user_id", "set_analytics_identity", R"({"userId":"u1"})", true, Json::array({"u1", nullptr})},
        ArgCase{"state_not_managed", "overlay_shown", "{}", false,
                "state not managed for field `state` on command `overlay_shown`. You must call `.manage()` before "
                "using this command"}),
    [](const auto& info) { return info.param.name; });

// With a bytes payload there are no keys to look up. That is an error even for the optional
// argument, which would read as null if its key were merely missing from an object.
TEST(Dispatcher, BytesPayloadIsRefusedForEveryArgument) {
  FakeApp app;
  for (auto command : {"set_volume", "identity"}) {
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_invoke(command, {}, responder);
    // Replaces the JSON payload that the helper put in place.
    invoke.payload = std::string("AAEC");
    ASSERT_TRUE(dispatch(argument_table(), app, invoke));
    const std::string key = command == std::string("set_volume") ? "volume" : "userName";
    EXPECT_EQ(responder->answered()->value,
              invalid(key, command,
                      "command " + std::string(command) + " expected a value for key " + key +
                          " but the IPC call used a bytes payload"));
  }
}

TEST(Dispatcher, WorkerCommandReadsItsArgumentsOnTheWorker) {
  FakeApp app;
  // Hold every worker so the command's task cannot start before dispatch has returned.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Counts the blocking tasks as they start. Waiting for it proves that all four are occupying a
  // worker, not just queued.
  std::latch busy(4);
  for (int i = 0; i < 4; ++i)
    app.runtime().spawn([&busy, gate] {
      busy.count_down();
      gate.wait();
    });
  busy.wait();

  auto bad = std::make_shared<RecordingResponder>();
  auto good = std::make_shared<RecordingResponder>();
  // The extra "url" is harmless; the text "zero" where a number belongs is what must be refused.
  auto bad_call = make_invoke("confirm_overlay", Json{{"url", "u"}, {"monitorIndex", "zero"}}, bad);
  auto good_call = make_invoke("confirm_overlay", Json{{"monitorIndex", 3}}, good);
  // True here although this call will be rejected: the arguments have not been read yet.
  EXPECT_TRUE(dispatch(argument_table(), app, bad_call));
  EXPECT_TRUE(dispatch(argument_table(), app, good_call));
  EXPECT_EQ(bad->answers(), 0) << "answered before dispatch returned";
  EXPECT_EQ(good->answers(), 0);

  // The order matters: draining with the workers still held would never end.
  release.set_value();
  app.drain();
  ASSERT_TRUE(bad->answered());
  EXPECT_FALSE(bad->answered()->ok);
  EXPECT_EQ(bad->answered()->value,
            invalid("monitorIndex", "confirm_overlay", R"(invalid type: string "zero", expected u64)"));
  // A rejection caused by an argument also comes from the worker, which shows that the reading
  // happened there.
  EXPECT_NE(bad->answered()->thread, std::this_thread::get_id());
  ASSERT_TRUE(good->answered());
  EXPECT_EQ(good->answered()->value, 3);
  EXPECT_NE(good->answered()->thread, std::this_thread::get_id());
}

// The body's error text is passed on as it is, without the frame used for argument errors, and a
// null result still counts as a successful answer.
TEST(Dispatcher, BodyFailureRejectsWithItsTextAsAJsonString) {
  FakeApp app;
  std::vector<Command> table = {
      {"fails", RunsOn::Main, [](CommandCall&) -> Result<Json> { return fail("no control window"); }},
      {"nothing", RunsOn::Main, [](CommandCall&) -> Result<Json> { return Json(nullptr); }},
  };
  auto failed = std::make_shared<RecordingResponder>();
  auto call = make_invoke("fails", Json::object(), failed);
  ASSERT_TRUE(dispatch(table, app, call));
  EXPECT_FALSE(failed->answered()->ok);
  EXPECT_EQ(failed->answered()->value, Json("no control window"));
  auto nothing = std::make_shared<RecordingResponder>();
  auto call2 = make_invoke("nothing", Json::object(), nothing);
  ASSERT_TRUE(dispatch(table, app, call2));
  EXPECT_TRUE(nothing->answered()->ok);
  EXPECT_TRUE(nothing->answered()->value.is_null());
}

// The program's own table -----------------------------------------------------------------------

struct Program {
  // An app with default settings under management, so commands that need the state can run. The
  // test keeps its own pointer to the same state and can change it between calls.
  FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(default_settings());
  Program() { app.manage(state); }
  // Answer of one call; none when the name was not handled.
  std::optional<RecordingResponder::Answer> call(const std::string& command, Json args = Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_invoke(command, std::move(args), responder);
    // A name outside the table is reported by the return value, and the responder must be left
    // untouched.
    if (!invoke_handler(app, invoke)) {
      EXPECT_EQ(responder->answers(), 0) << "an unhandled call stays unanswered";
      return std::nullopt;
    }
    // Lets worker commands finish, so callers get an answer whichever thread the command runs on.
    app.drain();
    return responder->answered();
  }
};

TEST(CoreCommands, NamesMatchByteForByte) {
  Program p;
  // Other letter case, surrounding blanks, a trailing line break, another separator and an empty
  // name are all different names; nothing is trimmed or folded.
  for (auto name : {"App_env", " app_env", "app_env ", "app_env\n", "APP_ENV", "app-env", ""})
    EXPECT_FALSE(p.call(name)) << "handled `" << name << "`";
  // Arguments the command does not read are ignored, even one that is null.
  auto env = p.call("app_env", Json{{"anything", 1}, {"settings", nullptr}});
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->ok);
  EXPECT_EQ(env->value, "PROD");
  // A development build says so.
  p.app.ctx.dev_server = "http://127.0.0.1:1420/";
  EXPECT_EQ(p.call("app_env")->value, "DEV");
}

TEST(CoreCommands, OverlayShownFollowsTheFlag) {
  Program p;
  EXPECT_EQ(p.call("overlay_shown")->value, false);
  // The flag is read at each call, so a change made directly in the state shows in the next
  // answer.
  p.state->overlay_enabled = true;
  EXPECT_EQ(p.call("overlay_shown")->value, true);
}

TEST(CoreCommands, SaveThenLoadSettings) {
  Program p;
  Json record = settings_to_json(default_settings());
  // 200 fits the u8 range and is neither clamped nor refused on saving.
  record["opacity"] = 200;
  record["hotkeys"]["back_to_settings"] = "F12";
  auto saved = p.call("save_settings", Json{{"settings", record}});
  ASSERT_TRUE(saved && saved->ok) << saved->value;
  EXPECT_TRUE(saved->value.is_null());
  // Stored as given: 200 and F12 in the live record and the file.
  EXPECT_EQ(p.state->settings.lock()->opacity, 200);
  EXPECT_EQ(p.state->settings.lock()->hotkeys.back_to_settings, "F12");
  // The file copy is compared with the record as sent, so F12 is still in it: the key is migrated
  // when loading, not when saving.
  EXPECT_EQ(p.app.saved_files["settings.json"]["settings"], record);
  // load_settings reads through the store (migrating F12) and answers in declared order.
  auto loaded = p.call("load_settings");
  ASSERT_TRUE(loaded && loaded->ok);
  // The expected record gets the migrated key, leaving it as the sole difference between what was
  // saved and what is loaded.
  record["hotkeys"]["back_to_settings"] = "F11";
  // Compared as text so that the order of members counts too.
  EXPECT_EQ(loaded->value.dump(), record.dump());
}

// One above the u8 limit fails while the argument is being read. The command body therefore never
// gets a record, and neither the file nor the live settings are touched.
TEST(CoreCommands, RejectedSaveChangesNothing) {
  Program p;
  Json record = settings_to_json(default_settings());
  record["volume"] = 256;
  auto saved = p.call("save_settings", Json{{"settings", record}});
  EXPECT_FALSE(saved->ok);
  EXPECT_EQ(saved->value,
            invalid("settings", "save_settings", "invalid value: integer `256`, expected u8 at `volume`"));
  EXPECT_EQ(p.app.save_count, 0);
  EXPECT_EQ(*p.state->settings.lock(), default_settings());
}

// The exception leaves while the guard is held, which poisons the live settings. Saving needs that
// lock and reports its own message with nothing written. The overlay flag is held separately and
// loading goes through the store, so both still answer.
TEST(CoreCommands, PoisonedSettingsFailSaveButNotTheOthers) {
  Program p;
  try {
    auto g = p.state->settings.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto saved = p.call("save_settings", Json{{"settings", settings_to_json(default_settings())}});
  EXPECT_EQ(saved->value, "settings lock poisoned");
  EXPECT_EQ(p.app.save_count, 0);
  EXPECT_EQ(p.call("overlay_shown")->value, false);
  EXPECT_TRUE(p.call("load_settings")->ok);
}

// A store that cannot be opened gives the default settings as a successful answer, so the caller
// receives a complete record here as well.
TEST(CoreCommands, LoadSettingsNeverRejects) {
  Program p;
  p.app.store_error = "cannot open";
  auto loaded = p.call("load_settings");
  ASSERT_TRUE(loaded->ok);
  EXPECT_EQ(loaded->value, settings_to_json(default_settings()));
}

}  // namespace
}  // namespace veyrola::app
