#pragma once
// The update commands' bodies: check for a newer version and keep it in `pending_update`; download,
// verify and install the kept one while the page follows "update-progress". The page shows only
// that an update failed, so each failure is logged with its reason at Error, target
// veyrola_lib::updater, as "check_for_update: …" or "install_update: …".
#include <string>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

// A build without an updater public key can verify no package: it offers no update, and start-up
// says so once at Warn.
bool updates_enabled(shell::App& app);
void warn_if_updates_disabled(shell::App& app);

// "{update base}/{service host}/veyrola/latest.json"
std::string manifest_location(shell::App& app);

// AvailableUpdate {version, notes} or null (always null when updates are switched off). `app` and
// `state` outlive the check.
void check_for_update(shell::App& app, app::AppState& state, Done<shell::Json> done);
// Restarts into the new version on success; null when the install step returned instead.
void install_update(shell::App& app, app::AppState& state, Done<shell::Json> done);

}  // namespace veyrola::services
