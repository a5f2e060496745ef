#pragma once
// Usage analytics: one POST per event to the analytics service's "/track", sent on the run time's
// event loop over its shared connection cache, so that nobody waits for the network. Nothing is queued or retried; a lost event leaves
// one line on standard error, never a log record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

// The token from the cached remote configuration; none while analytics is off or unknown.
std::optional<std::string> analytics_token(app::AppState& state);

// Starts sending one event; returns at once and never fails. `props` entries (when it is an
// object) are added last and so replace built-in properties of the same name.
void track(shell::App& app, app::AppState& state, std::string_view name, shell::Json props);
// Starts a "$identify" linking the device id with `internal_id` when one is due.
void identify(shell::App& app, app::AppState& state, const std::string& internal_id);

// The request body: a compact JSON array of one {"event","properties"} object, keys sorted.
std::string build_identify_event(std::string_view token, std::string_view device_id, std::string_view internal_id,
                                 std::int64_t time);
// Whole seconds since 1970; 0 for an earlier clock.
std::int64_t unix_seconds(std::chrono::system_clock::time_point now);

// The built-in "os" and "arch" values of this platform.
std::string_view os_name();         // "Linux"
std::string_view os_name_lower();   // "linux"
std::string_view cpu_arch();        // "x86_64"

// One POST of `body` to `endpoint` + "/track"; any 2xx is success. Returns at once; `done`
// answers on a worker.
void post_analytics(Runtime& runtime, std::string_view endpoint, std::string body, Done<void> done);

// Command bodies.
// `done` gets the outcome once the settings write (if any) has ended, on the settings writer's
// thread; the waiting form is for tests and worker threads, never the main thread.
void track_startup_events(shell::App& app, app::AppState& state, std::function<void(Status)> done);
Status track_startup_events(shell::App& app, app::AppState& state);
Status set_analytics_identity(shell::App& app, app::AppState& state, const std::string& user_id,
                              const std::optional<std::string>& user_name,
                              const std::optional<std::string>& internal_user_id);

}  // namespace veyrola::services
