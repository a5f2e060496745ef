#pragma once
// The user's settings record: the only user configuration, kept in "settings.json" under the key
// "settings" and held live in AppState.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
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

// The volume keys keep clear of what the desktops bind as shipped: Control+Alt+Up/Down switch
// workspaces on openbox, GNOME and Xfce, Alt(+Shift)+arrows move the focus on i3, Super with the
// arrows is the window manager's own on sway, GNOME and KDE. A stored record keeps its own keys.
struct Hotkeys {
  std::string toggle_overlay = "F9";
  std::string mute = "F8";
  std::string back_to_settings = "F11";
  std::string volume_up = "Control+Shift+ArrowUp";
  std::string volume_down = "Control+Shift+ArrowDown";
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
// Reads through the store, never writes it; a copy the program accepted that is not on disk yet
// (a write under way or one that failed) is read in place of the file.
Settings load_settings(shell::App& app);
// Writes the record under "settings" and saves at once; fails with the store's error text.
Status persist_settings(shell::App& app, const Settings& settings);

// Writes the record off the calling thread, newest copy last. Every copy is stamped with a revision
// when it is taken under the settings lock. A lone copy is written at once on the run time's
// blocking pool; copies that arrive while a write is under way wait as one (the newest, which holds
// every earlier change), so a burst costs one write after the current one. Each copy's `done` gets
// the outcome of the write that carried it (its own or a newer one), on the writer's thread.
// Until a copy is on disk it is what `load_settings` reads, so a failed write loses no change.
class SettingsWriter {
 public:
  using Done = std::function<void(const Status&)>;
  std::uint64_t next_revision() { return next_.fetch_add(1) + 1; }
  void submit(shell::App& app, std::uint64_t revision, Settings copy, Done done);
  // Submits and waits for the outcome (start-up and worker threads, never the main thread).
  Status write(shell::App& app, std::uint64_t revision, Settings copy);
  // The newest accepted copy that is not on disk yet (queued, being written, or its write failed).
  std::optional<Settings> unsaved();

  // Whether settings reach the file: false from a failed write (a settings folder that cannot be
  // written) to the next write that succeeds. The control page tells the user, who otherwise
  // would find every change gone at the next start. A change is logged and sent to the page as
  // the event "settings-kept" (true or false).
  bool kept() const { return kept_.load(); }
  void note_outcome(shell::App& app, const Status& written);

 private:
  void drain(shell::App& app);

  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
  std::optional<std::pair<std::uint64_t, Settings>> queued_;  // waits for the write under way
  std::vector<std::pair<std::uint64_t, Done>> waiting_;       // callers, by the revision that covers them
  std::optional<std::pair<std::uint64_t, Settings>> newest_;  // newest accepted copy not on disk
  std::uint64_t submitted_ = 0;                                // highest revision submitted
  std::uint64_t saved_ = 0;                                    // highest revision on disk
  bool writing_ = false;
  std::atomic<bool> kept_{true};
};

// A copy of the live record and its revision, taken together under the settings lock.
struct SettingsCopy {
  Settings settings;
  std::uint64_t revision = 0;
};

// The pattern of every setting change: lock the live record, refuse a poisoned one with
// "settings lock poisoned", change it, copy it, unlock, then write the copy. A failed write
// answers the store's error text and leaves the change made. Answers the copy written.
// This form waits for the write: for worker threads and start-up.
Result<Settings> change_settings(shell::App& app, AppState& state, const std::function<void(Settings&)>& change);
// The form for the main thread: the change happens now, the write on the background writer, and
// `after` runs once that write has ended (on the writer's thread; at once for a poisoned lock).
using AfterWrite = std::function<void(Result<Settings>)>;
void change_settings(shell::App& app, AppState& state, const std::function<void(Settings&)>& change, AfterWrite after);
// Its two halves: the change under the lock, and the write of the copy in revision order.
Result<SettingsCopy> take_settings_change(AppState& state, const std::function<void(Settings&)>& change);
Status persist_settings(shell::App& app, AppState& state, const SettingsCopy& copy);

// The `save_settings` command: replaces the whole live record, then writes it (waiting, or with
// `after` as above).
Status save_settings(shell::App& app, AppState& state, const Settings& settings);
void save_settings(shell::App& app, AppState& state, const Settings& settings, std::function<void(Status)> after);

}  // namespace veyrola::app
