#pragma once
// The user's settings record: the only user configuration, kept in "settings.json" under the key
// "settings" and held live in AppState.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace veyrola::shell {
class App;
}

namespace veyrola::app {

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

// Reads a record in its object or array form; the error names what was expected.
Result<Settings> settings_from_json(const nlohmann::ordered_json& value);
Result<Hotkeys> hotkeys_from_json(const nlohmann::ordered_json& value);
// The store form / the `load_settings` reply: all keys, in declared order.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Never fails: any problem yields the defaults. Migrates a `back_to_settings` of "F12" to "F11".
Settings load_settings(shell::App& app);
Status persist_settings(shell::App& app, const Settings& settings);

}  // namespace veyrola::app
