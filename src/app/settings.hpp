#pragma once
// The user's settings record: the only user configuration, kept in "settings.json" under the key
// "settings" and held live in AppState.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace veyrola::shell {
class App;
}

namespace veyrola::app {

struct AppState;

inline constexpr std::string_view kSettingsStore = "settings.json";
inline constexpr std::string_view kSettingsKey = "settings";

struct Hotkeys {
  std::string toggle_overlay = "F9";
  std::string mute = "F8";
  std::string back_to_settings = "F11";
  std::string volume_up = "Control+Alt+ArrowUp";
  std::string volume_down = "Control+Alt+ArrowDown";
  bool operator==(const Hotkeys&) const = default;
};

struct Settings {
  std::string url;
  std::uint64_t monitor_index = 0;
  bool muted = false;
  Hotkeys hotkeys;
  std::uint8_t opacity = 100;
  std::uint8_t volume = 100;
  std::string device_id;
  bool installed_tracked = false;
  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Reads a record in its object or array form; the error names what was expected. All or
// nothing: a record with one bad field is rejected whole.
Result<Settings> settings_from_json(const nlohmann::ordered_json& value);
Result<Hotkeys> hotkeys_from_json(const nlohmann::ordered_json& value);
// The store form / the `load_settings` reply: all keys, in declared order.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Never fails: any problem yields the defaults. Migrates a `back_to_settings` of "F12" to "F11".
// Reads through the store, never writes it.
Settings load_settings(shell::App& app);
// Writes the record under "settings" and saves at once; fails with the store's error text.
Status persist_settings(shell::App& app, const Settings& settings);

// Keeps writes of the record from several threads in order: every copy is stamped with a
// revision when it is taken, and a copy older than one already saved is not written, so the file
// always ends with the newest copy.
class SettingsWriteOrder {
 public:
  std::uint64_t next_revision() { return next_.fetch_add(1) + 1; }
  // Runs `write` unless a newer revision was saved already (then the newer copy, which includes
  // this one's change, stands and this counts as written).
  Status write(std::uint64_t revision, const std::function<Status()>& write);

 private:
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
  std::uint64_t saved_ = 0;
};

// A copy of the live record and its revision, taken together under the settings lock.
struct SettingsCopy {
  Settings settings;
  std::uint64_t revision = 0;
};

// The pattern of every setting change: lock the live record, refuse a poisoned one with
// "settings lock poisoned", change it, copy it, unlock, then write the copy. A failed write
// answers the store's error text and leaves the change made. Answers the copy written.
Result<Settings> change_settings(shell::App& app, AppState& state, const std::function<void(Settings&)>& change);
// Its two halves: the change under the lock, and the write of the copy in revision order.
Result<SettingsCopy> take_settings_change(AppState& state, const std::function<void(Settings&)>& change);
Status persist_settings(shell::App& app, AppState& state, const SettingsCopy& copy);

// The `save_settings` command: replaces the whole live record, then writes it.
Status save_settings(shell::App& app, AppState& state, const Settings& settings);

}  // namespace veyrola::app
