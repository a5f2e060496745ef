/*
 * Checks the path of a settings record from JSON to the live AppState and back to disk.
 * settings_from_json takes or rejects a record as a whole, load_settings turns a rejection into
 * the defaults, and changes go through take_settings_change and persist_settings so that the
 * newest accepted record is the one on disk. The first tests run on FakeApp, whose saved_files and
 * error fields simulate the disk; the later ones put the real JSON store in a temporary folder
 * through FileBackedApp. kMinimal and kFull are the expected records that many of the tests share.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "shell/json_store.hpp"
#include "support/fake_shell.hpp"
#include "support/locked_path.hpp"
#include "support/log_capture.hpp"
#include "support/recording_responder.hpp"

namespace veyrola::app {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using Json = nlohmann::ordered_json;

// These are the three required hotkeys; the two volume keys are left out so that the reader has to
// fill them in.
constexpr const char* kHotkeys3 = R"({"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11"})";

// `extra` is pasted in before the closing brace, so it must begin with a comma. It may repeat a
// key: with `,"url":null` the parser keeps the later value, and the reader sees null in place of
// the address.
std::string minimal(std::string extra = "") {
  return std::string(R"({"url":"https://o.example/a","monitor_index":2,"muted":true,"hotkeys":)") + kHotkeys3 +
         extra + "}";
}

// Starts from a default record, so a case names just the fields that differ, and the result can
// initialise a const.
Settings with(std::function<void(Settings&)> change) {
  Settings s;
  change(s);
  return s;
}

// What minimal() parses to. Its three hotkeys equal the default ones, so they need no line here.
const Settings kMinimal = with([](Settings& s) {
  s.url = "https://o.example/a";
  s.monitor_index = 2;
  s.muted = true;
});

// `name` becomes part of the GoogleTest test name, so it has to be unique in its suite and made of
// letters, digits and underscores.
struct ReadCase {
  std::string name;
  std::string json;
  std::optional<Settings> expected;  // none: rejected with `error`
  std::string error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name when a case
// fails; without it the struct would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SettingsReader : public ::testing::TestWithParam<ReadCase> {};

// Json::parse throws on broken text, so a row must hold valid JSON; what is tested here is the
// shape of the record. Text that does not parse is the store's concern further down.
TEST_P(SettingsReader, ReadsOrRejectsWithText) {
  const auto& c = GetParam();
  auto read = settings_from_json(Json::parse(c.json));
  if (c.expected) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *c.expected);
  } else {
    ASSERT_FALSE(read) << "accepted";
    EXPECT_EQ(read.error(), c.error);
  }
}

// Each field differs from its default, so a field lost in reading or writing shows up in a
// comparison. Opacity 0 and volume 255 are the two ends of the u8 range.
const Settings kFull = with([](Settings& s) {
  s.url = "u";
  s.monitor_index = 1;
  s.muted = true;
  s.hotkeys = {"A", "B", "C", "D", "E"};
  s.opacity = 0;
  s.volume = 255;
  s.device_id = "id";
  s.installed_tracked = true;
});

// An error inside a field ends with its dotted path, as in `hotkeys.volume_up`; a wrong type or
// length of the record itself has no path. The first bad value is reported: monitor_index_negative
// and muted_as_text have empty hotkeys too, yet the text names the earlier field. In array form
// the first four positions are required, so three elements fail, four pass and nine are too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReader,
    ::testing::Values(
        // Object form: any key order; missing optional keys take their defaults.
        ReadCase{"full_object_any_order",
                 R"({"installed_tracked":true,"device_id":"id","volume":255,"opacity":0,
                    "hotkeys":{"volume_down":"E","volume_up":"D","back_to_settings":"C","mute":"B","toggle_overlay":"A"},
                    "muted":true,"monitor_index":1,"url":"u"})",
                 kFull},
        ReadCase{"defaults_for_missing_optional_keys", minimal(), kMinimal},
        ReadCase{"extra_keys_skipped",
                 R"({"url":"https://o.example/a","later":{"x":[1,2]},"monitor_index":2,"muted":true,
                    "hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11","extra":null}})",
                 kMinimal},
        ReadCase{"opacity_200_kept", minimal(R"(,"opacity":200)"), with([](Settings& s) {
                   // Replaces the defaults that with() began from, so the case differs from
                   // kMinimal in the opacity alone.
                   s = kMinimal;
                   // The reader checks the u8 range and nothing narrower, so 200 is kept as it is
                   // and not brought down to 100.
                   s.opacity = 200;
                 })},
        ReadCase{"f12_read_as_written",
                 R"({"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F12"}})",
                 with([](Settings& s) { s.hotkeys.back_to_settings = "F12"; })},
        // Array form, by position.
        ReadCase{"array_of_four", std::string(R"(["https://o.example/a",2,true,)") + kHotkeys3 + "]", kMinimal},
        ReadCase{"array_of_eight_with_array_hotkeys", R"(["u",1,true,["A","B","C","D","E"],0,255,"id",true])", kFull},
        ReadCase{"array_of_nine", R"(["u",1,true,["A","B","C"],0,255,"id",true,1])", std::nullopt,
                 "invalid length 9, expected fewer elements in array"},
        ReadCase{"array_of_three", R"(["u",1,true])", std::nullopt,
                 "invalid length 3, expected struct Settings with 8 elements"},
        ReadCase{"hotkeys_array_of_two", R"(["u",1,true,["A","B"]])", std::nullopt,
                 "invalid length 2, expected struct Hotkeys with 5 elements at `hotkeys`"},
        ReadCase{"hotkeys_array_of_six", R"(["u",1,true,["A","B","C","D","E","F"]])", std::nullopt,
                 "invalid length 6, expected fewer elements in array at `hotkeys`"},
        // Not a record at all.
        ReadCase{"null", "null", std::nullopt, "invalid type: null, expected struct Settings"},
        ReadCase{"text", R"("x")", std::nullopt, R"(invalid type: string "x", expected struct Settings)"},
        ReadCase{"number", "5", std::nullopt, "invalid type: integer `5`, expected struct Settings"},
        ReadCase{"hotkeys_text", R"({"url":"","monitor_index":0,"muted":false,"hotkeys":"F9"})", std::nullopt,
                 R"(invalid type: string "F9", expected struct Hotkeys at `hotkeys`)"},
        // Missing required keys; letter case of keys matters.
        ReadCase{"missing_monitor_index", std::string(R"({"url":"","muted":false,"hotkeys":)") + kHotkeys3 + "}",
                 std::nullopt, "missing field `monitor_index`"},
        ReadCase{"key_case_matters", std::string(R"({"URL":"","monitor_index":0,"muted":false,"hotkeys":)") + kHotkeys3 + "}",
                 std::nullopt,
                 "missing field `url`"},
        ReadCase{"hotkeys_without_mute",
                 R"({"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","back_to_settings":"F11"}})",
                 std::nullopt, "missing field `mute` at `hotkeys`"},
        // Null is never replaced by a default.
        ReadCase{"url_null", minimal(R"(,"url":null)"), std::nullopt,
                 "invalid type: null, expected a string at `url`"},
        ReadCase{"device_id_null", minimal(R"(,"device_id":null)"), std::nullopt,
                 "invalid type: null, expected a string at `device_id`"},
        ReadCase{"volume_up_null",
                 R"({"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11","volume_up":null}})",
                 std::nullopt, "invalid type: null, expected a string at `hotkeys.volume_up`"},
        // Numbers: u8 range, integers only (100.0 is a fraction), u64 not negative.
        ReadCase{"opacity_300", minimal(R"(,"opacity":300)"), std::nullopt,
                 "invalid value: integer `300`, expected u8 at `opacity`"},
        ReadCase{"volume_256", minimal(R"(,"volume":256)"), std::nullopt,
                 "invalid value: integer `256`, expected u8 at `volume`"},
        ReadCase{"volume_negative", minimal(R"(,"volume":-1)"), std::nullopt,
                 "invalid value: integer `-1`, expected u8 at `volume`"},
        ReadCase{"volume_fraction", minimal(R"(,"volume":50.5)"), std::nullopt,
                 "invalid type: floating point `50.5`, expected u8 at `volume`"},
        ReadCase{"opacity_100_point_0", minimal(R"(,"opacity":100.0)"), std::nullopt,
                 "invalid type: floating point `100.0`, expected u8 at `opacity`"},
        ReadCase{"monitor_index_negative", R"({"url":"","monitor_index":-1,"muted":false,"hotkeys":{}})",
                 std::nullopt, "invalid value: integer `-1`, expected u64 at `monitor_index`"},
        ReadCase{"muted_as_text", R"({"url":"","monitor_index":0,"muted":"true","hotkeys":{}})", std::nullopt,
                 R"(invalid type: string "true", expected a boolean at `muted`)"},
        ReadCase{"installed_tracked_as_number", minimal(R"(,"installed_tracked":1)"), std::nullopt,
                 "invalid type: integer `1`, expected a boolean at `installed_tracked`"}),
    [](const auto& info) { return info.param.name; });

// The dumped text is compared because it fixes the order of the keys as well as the values.
// ordered_json keeps the order of insertion, where plain nlohmann::json would sort by name.
TEST(SettingsWriter, DeclaredKeyOrderCompact) {
  Settings s = kFull;
  EXPECT_EQ(settings_to_json(s).dump(),
            R"({"url":"u","monitor_index":1,"muted":true,"hotkeys":{"toggle_overlay":"A","mute":"B",)"
            R"("back_to_settings":"C","volume_up":"D","volume_down":"E"},"opacity":0,"volume":255,)"
            R"("device_id":"id","installed_tracked":true})");
  // What is written reads back as the same record.
  EXPECT_EQ(settings_from_json(settings_to_json(s)), s);
}

// back_to_settings defaults to F11, the key that load_settings migrates F12 to, so a fresh record
// needs no migration.
TEST(SettingsDefaults, AreTheDocumentedValues) {
  EXPECT_EQ(settings_to_json(default_settings()).dump(),
            R"({"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8",)"
            R"("back_to_settings":"F11","volume_up":"Control+Shift+ArrowUp","volume_down":"Control+Shift+ArrowDown"},)"
            R"("opacity":100,"volume":100,"device_id":"","installed_tracked":false})");
}

// load_settings through the store --------------------------------------------------------------

const std::string kMigration = "settings: migrating back_to_settings F12 -> F11 (F12 is debugger-reserved on Windows)";

// `migration_lines` is also the number of lines expected in the whole log, so 0 means that the
// load was silent.
struct LoadCase {
  std::string name;
  std::optional<std::string> file;  // the whole store file as JSON text; none: no file
  Settings expected;
  int migration_lines;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, FallsBackWholeAndMigratesF12) {
  const auto& c = GetParam();
  LogCapture logs;
  FakeApp app;
  // Without a text the map stays empty, which the fake store takes as a file that does not exist.
  if (c.file) app.saved_files["settings.json"] = Json::parse(*c.file);
  EXPECT_EQ(load_settings(app), c.expected);
  // The total is compared as well as the INFO count, so falling back to the defaults must not log
  // anything, whatever was wrong with the record.
  EXPECT_EQ(logs.lines().size(), static_cast<size_t>(c.migration_lines));
  EXPECT_EQ(logs.messages("veyrola_lib::settings", "INFO").size(), static_cast<size_t>(c.migration_lines));
  // Indexing an empty list would be undefined, so the text is looked at just when a line is
  // expected.
  if (c.migration_lines) {
    EXPECT_EQ(logs.messages("veyrola_lib::settings", "INFO")[0], kMigration);
  }
  EXPECT_EQ(app.save_count, 0) << "loading never writes";
}

// Left open at the end and without monitor_index. A row closes it with "}}" to get an incomplete
// record, or adds the index first to get a valid one.
const std::string kRecordWithId =
    R"({"url":"u","muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11"},)"
    R"("device_id":"keep-me?","installed_tracked":true)";

// The migration compares the exact text: "F12" becomes F11, which is the default and so is not
// named in the expected record, while "f12" stays as written. array_of_nine shows a length error
// of the reader ending in plain defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettings,
    ::testing::Values(
        LoadCase{"no_file", std::nullopt, default_settings(), 0},
        LoadCase{"no_settings_key", R"({"other":1})", default_settings(), 0},
        LoadCase{"key_holds_text", R"({"settings":"x"})", default_settings(), 0},
        LoadCase{"key_holds_number", R"({"settings":3})", default_settings(), 0},
        LoadCase{"key_holds_null", R"({"settings":null})", default_settings(), 0},
        // All or nothing: a record missing monitor_index loses its device id too.
        LoadCase{"partly_valid_record", R"({"settings":)" + kRecordWithId + "}}", default_settings(), 0},
        LoadCase{"valid_record", R"({"settings":)" + kRecordWithId + R"(,"monitor_index":0}})",
                 with([](Settings& s) {
                   s.url = "u";
                   s.device_id = "keep-me?";
                   s.installed_tracked = true;
                 }),
                 0},
        LoadCase{"array_of_four", std::string(R"({"settings":["https://o.example/a",2,true,)") + kHotkeys3 + "]}",
                 kMinimal, 0},
        LoadCase{"array_of_nine", R"({"settings":["u",1,true,["A","B","C"],0,255,"id",true,1]})",
                 default_settings(), 0},
        LoadCase{"f12_migrated",
                 R"({"settings":{"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F12"},"device_id":"d"}})",
                 with([](Settings& s) { s.device_id = "d"; }), 1},
        LoadCase{"lower_f12_kept",
                 R"({"settings":{"url":"","monitor_index":0,"muted":false,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"f12"}}})",
                 with([](Settings& s) { s.hotkeys.back_to_settings = "f12"; }), 0}),
    [](const auto& info) { return info.param.name; });

// load_settings returns a record and not a result, so a store that fails to open can be seen
// neither in the answer nor in the log.
TEST(LoadSettingsStore, FailingOpenYieldsDefaultsSilently) {
  LogCapture logs;
  FakeApp app;
  app.store_error = "disk on fire";
  EXPECT_EQ(load_settings(app), default_settings());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(LoadSettingsStore, F12StaysInFileAndLogsAtEveryLoad) {
  LogCapture logs;
  FakeApp app;
  Settings stored;
  stored.hotkeys.back_to_settings = "F12";
  app.saved_files["settings.json"] = Json{{"settings", settings_to_json(stored)}};
  EXPECT_EQ(load_settings(app).hotkeys.back_to_settings, "F11");
  // The migration changes the returned copy and not the file, so the second load meets F12 again
  // and logs a second line.
  EXPECT_EQ(load_settings(app).hotkeys.back_to_settings, "F11");
  EXPECT_EQ(logs.messages("veyrola_lib::settings", "INFO"), (std::vector<std::string>{kMigration, kMigration}));
  EXPECT_EQ(app.saved_files["settings.json"]["settings"]["hotkeys"]["back_to_settings"], "F12");
}

// persist_settings and the setting-change pattern -----------------------------------------------

TEST(PersistSettings, WritesTheWholeRecordUnderOneKey) {
  FakeApp app;
  // The old value is not a record at all; persisting puts the new one in its place without having
  // to read it first.
  app.saved_files["settings.json"] = Json{{"settings", "old"}};
  ASSERT_TRUE(persist_settings(app, kFull));
  EXPECT_EQ(app.saved_files["settings.json"], (Json{{"settings", settings_to_json(kFull)}}));
  EXPECT_EQ(load_settings(app), kFull);
}

TEST(PersistSettings, AnswersTheStoreErrorTextUnchanged) {
  FakeApp app;
  app.store_error = "open failed: EACCES";
  EXPECT_EQ(persist_settings(app, kFull), fail("open failed: EACCES"));
  // With store_error still set the call would fail at opening again and never reach the save error
  // set next.
  app.store_error.reset();
  app.save_error = "failed to write /x/settings.json: Permission denied";
  EXPECT_EQ(persist_settings(app, kFull), fail("failed to write /x/settings.json: Permission denied"));
  // The second call did get as far as saving, so a failed save is not counted in save_count.
  EXPECT_EQ(app.save_count, 0);
}

// An app with its state registered, as the commands and save_settings expect to find it.
struct Managed {
  FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(default_settings());
  Managed() { app.manage(state); }
  // Returns a copy, and the guard is a temporary that ends with this statement. A test can
  // therefore call save_settings next without still holding the lock.
  Settings live() { return *state->settings.lock(); }
  Json file() { return app.saved_files["settings.json"]["settings"]; }
};

// The exception leaves the inner block while the guard is alive, so the guard is destroyed during
// unwinding and marks the lock as poisoned. The catch must stay outside the guard's scope for this
// to work.
void poison(AppState& state) {
  try {
    auto g = state.settings.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(SaveSettings, ReplacesLiveRecordAndWritesIt) {
  Managed m;
  ASSERT_TRUE(save_settings(m.app, *m.state, kFull));
  EXPECT_EQ(m.live(), kFull);
  EXPECT_EQ(m.file(), settings_to_json(kFull));
}

// The live record is changed before the write is tried, and a failing write does not roll it back;
// the caller gets the error text and memory keeps the new value.
TEST(SaveSettings, WriteFailureKeepsTheNewLiveValue) {
  Managed m;
  m.app.save_error = "No space left on device";
  EXPECT_EQ(save_settings(m.app, *m.state, kFull), fail("No space left on device"));
  EXPECT_EQ(m.live(), kFull);
  // Later changes start from the changed value.
  m.app.save_error.reset();
  // This change touches the volume alone. Finding device_id "id" in the file shows that it started
  // from the live record and so carried the unsaved change to disk.
  ASSERT_TRUE(change_settings(m.app, *m.state, [](Settings& s) { s.volume = 7; }));
  EXPECT_EQ(m.file()["device_id"], "id");
  EXPECT_EQ(m.file()["volume"], 7);
}

TEST(SaveSettings, PoisonedLockChangesNothing) {
  Managed m;
  poison(*m.state);
  EXPECT_EQ(save_settings(m.app, *m.state, kFull), fail("settings lock poisoned"));
  EXPECT_EQ(change_settings(m.app, *m.state, [](Settings& s) { s.volume = 1; }), fail("settings lock poisoned"));
  EXPECT_EQ(m.app.save_count, 0);
  // A poisoned lock still hands out a guard here, so the record can be read and compared; it is
  // the settings functions that refuse to go on.
  EXPECT_EQ(*m.state->settings.lock(), default_settings());
}

// take_settings_change changes the live record and returns a copy to write later, so two writers
// can reach persist_settings in the wrong order. Both changes are taken before the first write to
// set that up.
TEST(SettingsWriteOrder, AnOlderCopyNeverOverwritesANewerOne) {
  Managed m;
  auto older = take_settings_change(*m.state, [](Settings& s) { s.volume = 1; });
  auto newer = take_settings_change(*m.state, [](Settings& s) { s.volume = 2; });
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(persist_settings(m.app, *m.state, *newer));
  // The older writer arrives late: its change is in the newer copy already on disk.
  ASSERT_TRUE(persist_settings(m.app, *m.state, *older));
  EXPECT_EQ(m.file()["volume"], 2);
  // One save means that the late writer succeeded without writing. Had it written its own copy,
  // the file would hold volume 1.
  EXPECT_EQ(m.app.save_count, 1);
}

// The two changes touch different fields so that the file shows which record was written: the
// older copy has volume 1 but still monitor_index 0, and the newest has volume 1 and monitor_index
// 2.
TEST(SettingsWriteOrder, AFailedNewerWriteIsCarriedByTheNextWrite) {
  Managed m;
  auto older = take_settings_change(*m.state, [](Settings& s) { s.volume = 1; });
  auto newer = take_settings_change(*m.state, [](Settings& s) { s.monitor_index = 2; });
  m.app.save_error = "disk full";
  EXPECT_FALSE(persist_settings(m.app, *m.state, *newer));
  m.app.save_error.reset();
  // The older copy is passed in, but the newer one never reached the disk, so this call must write
  // the newest record and not skip or write the older.
  ASSERT_TRUE(persist_settings(m.app, *m.state, *older));
  EXPECT_EQ(m.file()["volume"], 1);
  EXPECT_EQ(m.file()["monitor_index"], 2) << "the newest accepted record is what gets written";
}

TEST(SettingsWriteOrder, ConcurrentChangesEndWithTheNewestCopy) {
  Managed m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // ASSERT_TRUE returns from this lambda and not from the test, so a failure ends the loop of
      // its own thread.
      for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(change_settings(m.app, *m.state, [&](Settings& s) {
          // The cast wraps modulo 256: the last value is 7 * 40 + 39 = 319, stored as 63. The
          // exact number does not matter, just that the writers keep changing the field.
          s.volume = static_cast<std::uint8_t>(t * 40 + i);
          s.monitor_index++;
        }));
    });
  for (auto& t : threads) t.join();
  // 8 threads with 40 increments each give 320; a change computed outside the lock could overwrite
  // another and end lower.
  EXPECT_EQ(m.live().monitor_index, 320u);
  // Which thread finishes last is open, so the file is compared with the live record and not with
  // fixed numbers. They differ if an older copy was written after the newest.
  EXPECT_EQ(settings_from_json(m.file()), m.live());
}

// The real store file ---------------------------------------------------------------------------

class JsonStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side in separate folders. The
    // folder is removed but not created, because some tests need the first save to make it.
    dir = std::filesystem::temp_directory_path() /
          ("veyrola-store-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  // GoogleTest runs this also after a failed assertion or a skip, so the folder does not stay
  // behind.
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(dir);
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the test goes on.
    std::ofstream(dir / "settings.json") << text;
  }
  std::string read_file() {
    std::ifstream in(dir / "settings.json");
    // A file that cannot be opened gives an empty string and no error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir;
};

// The in-memory shell with the real file store underneath.
class FileBackedApp : public FakeApp {
 public:
  explicit FileBackedApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Replaces just the opening of the store, so failures in these tests have to come from the
  // folder itself.
  Result<std::shared_ptr<shell::Store>> open_store(std::string_view name) override {
    return shell::open_json_store(dir_, name);
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(JsonStoreFile, FirstSaveCreatesFolderAndFile) {
  // Neither `dir` nor "sub" exists at this point; opening must still succeed and give an empty
  // store.
  auto store = shell::open_json_store(dir / "sub", "settings.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("k"), std::nullopt);
  (*store)->set("k", Json{{"a", 1}});
  ASSERT_TRUE((*store)->save());
  // A second store is opened so that the value has to come from the saved file and not from the
  // first object's memory.
  auto again = shell::open_json_store(dir / "sub", "settings.json");
  EXPECT_EQ((*again)->get("k"), (Json{{"a", 1}}));
}

TEST_F(JsonStoreFile, UnparsableFileOpensEmptyAndIsReplacedWhole) {
  // The text breaks off inside a string, like a file whose writing was interrupted.
  write_file("{\"settings\": {\"url\": \"tor");
  FileBackedApp app(dir);
  EXPECT_EQ(load_settings(app), default_settings());
  ASSERT_TRUE(persist_settings(app, kFull));
  EXPECT_EQ(Json::parse(read_file()), (Json{{"settings", settings_to_json(kFull)}}));
  EXPECT_EQ(load_settings(app), kFull);
}

TEST_F(JsonStoreFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  write_file(R"({"settings":"old"})");
  auto store = shell::open_json_store(dir, "settings.json");
  (*store)->set("settings", "new");
  {
    // The folder is read-only up to the closing brace of this block; the save after it needs it
    // writable again.
    testing::LockedPath read_only(dir, testing::LockedPath::Kind::ReadOnly);
    // If the folder could not be locked, the save would succeed and the checks below would mean
    // nothing, so the test is skipped with the reason.
    if (!read_only.reason.empty()) GTEST_SKIP() << read_only.reason;
    auto saved = (*store)->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("failed to write " + (dir / "settings.json").string() + ": creating a temporary file failed"),
              std::string::npos)
        << saved.error();
    // The new text goes to a temporary file first, and creating that is what failed, so the old
    // file was not touched.
    EXPECT_EQ(read_file(), R"({"settings":"old"})");
  }
  // The same store object still holds "new" after the failed save, so trying again needs no second
  // set().
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(Json::parse(read_file())["settings"], "new");
  for (auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "left behind: " << entry.path();
}

// Links planted in the settings folder are replaced, never written through: at the name the
// temporary file once had, and at the settings file itself.
TEST_F(JsonStoreFile, PlantedLinksAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  // The links point at this file, so a write that followed one of them would change its text.
  const fs::path victim = dir / "victim";
  const std::vector<fs::path> plants = {dir / ("settings.json." + std::to_string(::getpid()) + ".tmp"),
                                        dir / "settings.json"};
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.filename().string());
    std::ofstream(victim) << "not yours";
    fs::create_symlink(victim, plant);
    FileBackedApp app(dir);
    ASSERT_TRUE(persist_settings(app, kFull));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not yours");
    // symlink_status looks at the entry itself. Asking is_regular_file about the path would follow
    // a link and pass even if it were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "settings.json")));
    EXPECT_EQ(load_settings(app), kFull);
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto name = entry.path().filename().string();
      // (A link at the settings file is kept aside as one that could not be read.)
      EXPECT_TRUE(name == "settings.json" || name == "victim" || name == "settings.json.bad" || entry.path() == plant)
          << "left behind: " << name;
    }
    // remove() takes away a link and not its target, and a missing name is no error. In the second
    // round the plant is settings.json itself, so the next line then finds nothing to do.
    fs::remove(plant);
    fs::remove(dir / "settings.json");
    fs::remove(dir / "settings.json.bad");
  }
}

TEST_F(JsonStoreFile, ReadersNeverSeeATornFile) {
  // The file must exist before the reading starts: a missing one reads as an empty string, which
  // is not valid JSON and would look torn.
  write_file(R"({"settings":0})");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // 64 KiB of padding makes a write long enough for a reader to catch it halfway if the file
    // were changed in place.
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 60; ++i) {
      auto store = shell::open_json_store(dir, "settings.json");
      (*store)->set("settings", Json{{"n", i}, {"pad", big}});
      ASSERT_TRUE((*store)->save());
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto text = read_file();
    // With exceptions turned off, parse() returns a discarded value for broken text, so the
    // message can give the size that was read.
    ASSERT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << "torn file of " << text.size() << " bytes";
    ++reads;
  }
  writer.join();
  // If the writer finished before the first read, the loop would have checked nothing, so at least
  // one read is required.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Json::parse(read_file())["settings"]["n"], 59);
}

// Files that cannot be read: each start reaches its window with the defaults, and the file is kept
// beside the new one with a line in the log rather than replaced without a trace.
TEST_F(JsonStoreFile, AnUnreadableFileIsKeptBesideTheNewOne) {
  // About 200000 bytes, well below the limit of 1048576, so it is the depth and not the size that
  // stops the reader.
  const std::string deep = R"({"settings":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // part of the log line
  };
  // The cases cover what can go wrong before, during and after parsing. A plain open of a FIFO for
  // reading waits until someone writes, so that case would hang if the store did not check the
  // kind of file.
  const std::vector<Case> cases = {
      {"nested far too deep", [&](auto& p) { std::ofstream(p) << deep; }, "nested deeper than 64 levels"},
      {"a folder", [](auto& p) { std::filesystem::create_directories(p / "inside"); }, "Is a directory"},
      {"larger than a JSON text may be", [](auto& p) {
         { std::ofstream out(p); }
         // Extends the file to 4 << 20, or 4194304 bytes, without writing them. The inner block
         // above closes the stream first.
         std::filesystem::resize_file(p, 4 << 20);
       },
       "larger than 1048576 bytes"},
      {"a FIFO that nobody writes", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"not JSON", [](auto& p) { std::ofstream(p) << R"({"settings": {"url": "tor)"; }, "parse error"},
      {"not an object", [](auto& p) { std::ofstream(p) << "[1,2]"; }, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty folder: a settings.json.bad from the one before would push the next
    // copy to settings.json.bad.1 and fail the checks below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.json";
    c.make(file);
    const auto before = std::filesystem::status(file).type();
    // Type and size are noted now because the file is about to be moved. file_size has no portable
    // meaning for a folder or a FIFO, so it is asked of regular files alone.
    const auto size = before == std::filesystem::file_type::regular ? std::filesystem::file_size(file) : 0;
    LogCapture logs;
    FileBackedApp app(dir);
    // A second store opened on the same file before the first save must not set aside the new one.
    auto other = shell::open_json_store(dir, "settings.json");
    EXPECT_EQ(load_settings(app), default_settings());
    // The first save moves the unreadable file aside; loading alone gave the defaults.
    ASSERT_TRUE(persist_settings(app, kFull));
    (*other)->set("k", 1);
    // This store was opened while the file was still unreadable. It must notice that the file
    // there now is a new one, or it would set aside the good record as well.
    ASSERT_TRUE((*other)->save());
    // `other` was opened without the record, so the settings are written once more before the load
    // that expects them.
    ASSERT_TRUE(persist_settings(app, kFull));

    EXPECT_EQ(load_settings(app), kFull);
    const auto kept = dir / "settings.json.bad";
    // The same type shows that the file itself was moved: a FIFO is still a FIFO, and the folder
    // below still has its content.
    EXPECT_EQ(std::filesystem::status(kept).type(), before);
    if (before == std::filesystem::file_type::regular) EXPECT_EQ(std::filesystem::file_size(kept), size);
    if (before == std::filesystem::file_type::directory) EXPECT_TRUE(std::filesystem::exists(kept / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad.1"));
    auto warnings = logs.messages("veyrola_lib::settings", "WARN");
    // One warning for two stores and three saves, so the line belongs to the moving of the file
    // and not to each attempt to read it. The lines below index it, hence the ASSERT.
    ASSERT_EQ(warnings.size(), 1u) << logs.text();
    EXPECT_TRUE(warnings[0].starts_with("settings: " + file.string() + " could not be read (")) << warnings[0];
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("kept it as " + kept.string() + " before writing a new one")) << warnings[0];
  }
}

// Neither text is valid JSON, so each round sets the file aside before saving. The second round
// writes over the good file left by the first and finds settings.json.bad taken, so its copy gets
// the suffix .1.
TEST_F(JsonStoreFile, EarlierKeptCopiesAreNotOverwritten) {
  for (const char* text : {"first", "second"}) {
    write_file(text);
    FileBackedApp app(dir);
    ASSERT_TRUE(persist_settings(app, kFull));
  }
  std::ifstream first(dir / "settings.json.bad"), second(dir / "settings.json.bad.1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "second");
}

}  // namespace
}  // namespace veyrola::app

namespace veyrola::app {
namespace {

// A write that fails leaves the accepted change in memory only; the page's next round trip
// (load_settings, then save_settings with one field changed) must not write the older file back.
TEST_F(JsonStoreFile, AFailedWriteIsNotUndoneByTheNextSave) {
  FileBackedApp app(dir);
  // Creates the folder and a file with volume 255, the older value that must not return once 40
  // has been accepted.
  ASSERT_TRUE(persist_settings(app, kFull));
  auto state = std::make_shared<AppState>(load_settings(app));
  app.manage(state);
  // Held by a pointer so that reset() can make the folder writable again in the middle of the test
  // while the later calls still use the same state.
  auto read_only = std::make_unique<testing::LockedPath>(dir, testing::LockedPath::Kind::ReadOnly);
  if (!read_only->reason.empty()) GTEST_SKIP() << read_only->reason;

  // Sends a command through the command table, as the page does, and returns its answer.
  auto call = [&](std::string command, Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke(std::move(command), std::move(args), responder);
    EXPECT_TRUE(dispatch(command_table(), app, invoke));
    // The answer may come after dispatch() has returned, so it is polled for at most 500 times 10
    // ms, or 5 seconds.
    for (int i = 0; i < 500 && !responder->answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto answer = responder->answered();
    EXPECT_TRUE(answer.has_value()) << "no answer";
    // Without an answer a failed one is returned, so the caller's check of `ok` reports it and no
    // empty optional is read.
    return answer.value_or(testing::RecordingResponder::Answer{false, nullptr, {}});
  };
  auto refused = call("set_volume", Json{{"volume", 40}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("settings.json"), std::string::npos) << refused.value;
  // The command was refused for the write alone: the live record has volume 40, and kept() is
  // false because that record is not on disk.
  EXPECT_FALSE(state->settings_writes.kept());
  read_only.reset();

  auto loaded = call("load_settings", Json::object());
  ASSERT_TRUE(loaded.ok);
  // The file still says 255, so 40 can come from the live record alone. Answering from the file
  // would hand the page the old value to save back.
  EXPECT_EQ(loaded.value["volume"], 40);
  loaded.value["monitor_index"] = 1;
  EXPECT_TRUE(call("save_settings", Json{{"settings", loaded.value}}).ok);
  auto file = Json::parse(read_file())["settings"];
  // 255 here would mean that the save had brought back the volume from before the failed write.
  EXPECT_EQ(file["volume"], 40);
  EXPECT_EQ(file["monitor_index"], 1);
}

}  // namespace
}  // namespace veyrola::app
