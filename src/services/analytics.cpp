/*
 * Builds analytics events as JSON and posts them in the background, leaving a line on standard
 * error when one is skipped or lost. The token comes from the cached configuration and the
 * identity from fields of AppState, copied under their locks. The identified flag ties the parts
 * together: track calls identify while it is clear, identify sets it before sending, and a failed
 * post or a changed internal id clears it. The startup events also record in the settings that the
 * install was reported, so later starts send only the launch.
 */
#include "services/analytics.hpp"

#include <cstdio>

#include <future>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "services/http.hpp"
#include "services/online_settings.hpp"

namespace veyrola::services {
namespace {

using namespace std::chrono_literals;
// Properties are collected in a sorted map, so every object goes out with its keys in byte order.
using SortedJson = nlohmann::json;

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// One whole line per write, so lines of concurrent tasks do not interleave.
void stderr_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Invalid UTF-8 is written as the replacement character; the default handler would throw and lose
// the event.
std::string compact(const SortedJson& value) { return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// An unset field and a poisoned lock look the same to the caller: no value.
std::optional<std::string> copy_text(Guarded<std::optional<std::string>>& field) {
  auto g = field.lock();
  if (g.poisoned()) return std::nullopt;
  return *g;
}

Status store_text(Guarded<std::optional<std::string>>& field, std::optional<std::string> value) {
  auto g = field.lock();
  if (g.poisoned()) return fail(std::string(kPoisoned));
  *g = std::move(value);
  return {};
}

// Turns an empty text into no value, so the stored identity fields have one way to say "unknown".
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Empty when the lock is poisoned; track still sends its event then.
std::string device_id_of(app::AppState& state) {
  auto g = state.settings.lock();
  return g.poisoned() ? std::string() : g->device_id;
}

std::int64_t now_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

// The settings every analytics request shares: its connection may come from, and go back to, the
// run time's connection cache, so a burst of events reuses one connection.
class AnalyticsClient {
 public:
  void post(Runtime& runtime, std::string url, std::string body, http::Completion done) const {
    http::send_async(runtime,
                     {.method = "POST",
                      .url = std::move(url),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = std::move(body),
                      .timeout = timeout_,
                      .reuse_connection = true},
                     std::move(done));
  }

 private:
  std::chrono::milliseconds timeout_ = 30s;
};

const AnalyticsClient& analytics_http_client() {
  static const AnalyticsClient client;  // initialised once, even when tasks race for it
  return client;
}

void track_task(Runtime& runtime, std::string endpoint, std::string name, std::string body) {
  post_analytics(runtime, endpoint, std::move(body), [name = std::move(name)](Status posted) {
    if (!posted) stderr_line(fmt::format("analytics: POST failed for event '{}': {}", name, posted.error()));
  });
}

// The callback runs after this returns, so it owns its copy of the id, while app is held by
// reference and must outlive the request.
void identify_task(shell::App& app, std::string endpoint, std::string body, std::string internal_id) {
  post_analytics(app.runtime(), endpoint, std::move(body), [&app, internal_id = std::move(internal_id)](Status posted) {
    if (posted) return;
    stderr_line(fmt::format("analytics: $identify POST failed: {}", posted.error()));
    auto state = app.try_state<app::AppState>();
    if (!state) return;
    auto g = state->analytics_internal_user_id.lock();
    // Only a failure for the identifier still in use makes the next event try again.
    if (!g.poisoned() && *g == internal_id) state->identified.store(false);
  });
}

}  // namespace

std::string_view os_name() { return "Linux"; }
std::string_view os_name_lower() { return "linux"; }
std::string_view cpu_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unknown CPU: add its analytics name"
#endif
}

// The cast drops the fraction: 1.9 s after the epoch gives 1.
std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

std::optional<std::string> analytics_token(app::AppState& state) {
  auto g = state.desktop_config.lock();
  if (g.poisoned() || !*g) return std::nullopt;
  const auto& config = **g;
  // Only an explicit false turns analytics off; a configuration without the flag counts as on.
  for (const auto& [flag, enabled] : config.feature_flags)
    if (flag == "analytics_enabled" && !enabled) return std::nullopt;
  if (config.mixpanel_token.empty()) return std::nullopt;
  return config.mixpanel_token;
}

std::string build_identify_event(std::string_view token, std::string_view device_id, std::string_view internal_id,
                                 std::int64_t time) {
  SortedJson properties = {{"$anon_distinct_id", device_id},
                           {"$identified_id", internal_id},
                           {"distinct_id", internal_id},
                           {"time", time},
                           {"token", token}};
  // The nested braces make an array holding one object:
  // [{"event":"$identify","properties":{...}}].
  return compact(SortedJson::array({{{"event", "$identify"}, {"properties", std::move(properties)}}}));
}

void post_analytics(Runtime& runtime, std::string_view endpoint, std::string body, Done<void> done) {
  analytics_http_client().post(runtime, std::string(endpoint) + "/track", std::move(body),
                               [done = std::move(done)](Result<http::Response> response) {
                                 if (!response) return done(std::unexpected(response.error()));
                                 // 204 succeeds, while 302 or 500 reaches the failure below.
                                 if (response->status >= 200 && response->status < 300) return done({});
                                 // The status only: an error answer's body may hold anything.
                                 done(fail(fmt::format("HTTP {}", response->status_text())));
                               });
}

// Without a token the event is dropped here, before any identify is tried.
void track(shell::App& app, app::AppState& state, std::string_view name, shell::Json props) {
  auto token = analytics_token(state);
  if (!token) {
    stderr_line(fmt::format("analytics: skipping event '{}' \u2014 analytics disabled or no token cached yet", name));
    return;
  }
  // The link between device and user is started before the event that relies on it. With no
  // internal id stored there is nothing to link, and the flag stays clear.
  if (!state.identified.load()) {
    if (auto internal = copy_text(state.analytics_internal_user_id)) identify(app, state, *internal);
  }
  std::string device_id = device_id_of(state);
  auto user_id = copy_text(state.analytics_user_id);
  auto internal_id = copy_text(state.analytics_internal_user_id);
  auto user_name = copy_text(state.analytics_user_name);

  SortedJson properties = SortedJson::object();
  properties["token"] = *token;
  // Events go out under the device id until an internal id is known; $identify is what joins the
  // two.
  properties["distinct_id"] = internal_id ? *internal_id : device_id;
  properties["time"] = now_seconds();
  properties["MasterLocation"] = "Veyrola";
  properties["MasterLocationType"] = "Desktop";
  properties["app_version"] = app.context().package.version;
  properties["environment"] = "PROD";
  properties["os"] = os_name();
  if (user_id) properties["twitchId"] = *user_id;
  if (user_name) properties["twitchName"] = *user_name;
  if (props.is_object()) {
    // Goes through text to turn each value into SortedJson, whose nested objects have sorted keys
    // too.
    for (auto& [key, value] : props.items()) properties[key] = SortedJson::parse(value.dump());
  }
  auto body = compact(SortedJson::array({{{"event", name}, {"properties", std::move(properties)}}}));
  track_task(app.runtime(), online_settings(app).analytics_endpoint, std::string(name), std::move(body));
}

// Without a token this returns with the flag still clear, so a later event tries again once the
// configuration has arrived.
void identify(shell::App& app, app::AppState& state, const std::string& internal_id) {
  auto token = analytics_token(state);
  if (!token) return;
  std::string device_id;
  {
    auto g = state.settings.lock();
    if (g.poisoned()) {
      // Set even though nothing is sent; otherwise each further event would come back here and
      // fail on the same lock.
      state.identified.store(true);
      return;
    }
    device_id = g->device_id;
  }
  // Set before the request starts, so events tracked while it is under way do not send another
  // $identify; identify_task clears it if the post fails.
  state.identified.store(true);
  // With an id missing, or both equal, there is nothing to link, and the flag set above stops
  // further attempts.
  if (internal_id.empty() || device_id.empty() || internal_id == device_id) return;
  auto body = build_identify_event(*token, device_id, internal_id, now_seconds());
  identify_task(app, online_settings(app).analytics_endpoint, std::move(body), internal_id);
}

// The launch event goes out on each call, the install event only while installed_tracked is false.
// Each path calls done once, which the waiting form below depends on.
void track_startup_events(shell::App& app, app::AppState& state, std::function<void(Status)> done) {
  auto startup_props = [] { return shell::Json{{"os", os_name_lower()}, {"arch", cpu_arch()}}; };
  track(app, state, "app_launched", startup_props());
  {
    auto g = state.settings.lock();
    if (g.poisoned()) return done(fail(std::string(kPoisoned)));
    if (g->installed_tracked) return done({});
  }
  // Without a token the install event cannot be sent, so installed_tracked must stay false for the
  // next start to try again.
  bool token_cached = false;
  {
    auto g = state.desktop_config.lock();
    if (g.poisoned()) return done(fail(std::string(kPoisoned)));
    token_cached = *g && !(*g)->mixpanel_token.empty();
  }
  track(app, state, "app_installed", startup_props());
  if (!token_cached) return done({});
  app::SettingsCopy copy;
  {
    auto g = state.settings.lock();
    if (g.poisoned()) return done(fail(std::string(kPoisoned)));
    g->installed_tracked = true;
    // The revision is taken under the same lock as the copy, so a higher revision means newer
    // settings even when several threads change them.
    copy = {*g, state.settings_writes.next_revision()};
  }
  // The write runs on the settings writer; the answer follows it.
  state.settings_writes.submit(app, copy.revision, std::move(copy.settings), std::move(done));
}

// The promise lives on this stack and is captured by reference; that holds because get() blocks
// until done has run. It must not be called on the thread that has to deliver the answer.
Status track_startup_events(shell::App& app, app::AppState& state) {
  std::promise<Status> outcome;
  auto answer = outcome.get_future();
  track_startup_events(app, state, [&outcome](const Status& s) { outcome.set_value(s); });
  return answer.get();
}

// An empty id or name is stored as no value. Signing out can therefore pass empty texts to clear
// the identity.
Status set_analytics_identity(shell::App& app, app::AppState& state, const std::string& user_id,
                              const std::optional<std::string>& user_name,
                              const std::optional<std::string>& internal_user_id) {
  if (auto s = store_text(state.analytics_user_id, non_empty(user_id)); !s) return s;
  if (auto s = store_text(state.analytics_user_name, non_empty(user_name)); !s) return s;
  auto internal = non_empty(internal_user_id);
  {
    auto g = state.analytics_internal_user_id.lock();
    if (g.poisoned()) return fail(std::string(kPoisoned));
    // The same internal id again leaves the flag alone, so setting an unchanged identity sends no
    // second $identify.
    if (*g == internal) return {};
    *g = internal;
  }
  // The flag described the previous id. It is cleared after the new id is stored, so an event that
  // sees it clear links the new one.
  state.identified.store(false);
  if (internal) identify(app, state, *internal);
  return {};
}

}  // namespace veyrola::services
