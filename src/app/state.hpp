#pragma once
// The one application state object: every field is guarded on its own. No code holds two of its
// locks at once, and nothing slow (network, file, window call) happens under a lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "support/guarded.hpp"

namespace veyrola::app {

// The remote desktop configuration (filled by `get_config`).
struct DesktopConfig {
  std::string discord_url;
  std::string dashboard_url;
  std::string support_url;
  std::string mixpanel_token;
  std::optional<std::string> notice_text;
  std::vector<std::pair<std::string, bool>> feature_flags;
  bool operator==(const DesktopConfig&) const = default;
};

// What the self-updater found: everything needed to download, verify and install it later.
struct PendingUpdate {
  std::string version;          // offered
  std::string current_version;  // running
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;  // minisign signature file, as text
  nlohmann::ordered_json raw;  // the manifest entry
};

struct AppState {
  static constexpr std::string_view kTypeName = "veyrola_lib::state::AppState";

  explicit AppState(Settings initial) : settings(std::move(initial)) {}

  Guarded<Settings> settings;
  SettingsWriter settings_writes;  // writes `settings` to the file off the main thread, in order
  std::atomic<bool> overlay_enabled{false};
  std::atomic<bool> overlay_confirmed{false};

  Guarded<std::optional<std::string>> session_jws;
  std::atomic<std::uint64_t> login_generation{0};

  Guarded<std::optional<DesktopConfig>> desktop_config;

  Guarded<std::optional<std::string>> analytics_user_id;
  Guarded<std::optional<std::string>> analytics_internal_user_id;
  Guarded<std::optional<std::string>> analytics_user_name;
  std::atomic<bool> identified{false};

  Guarded<std::optional<PendingUpdate>> pending_update;

  // The monitor-list lines last written to the log; the page's poll repeats them unchanged.
  Guarded<std::vector<std::string>> monitor_report;
};

}  // namespace veyrola::app
