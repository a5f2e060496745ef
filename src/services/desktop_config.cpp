/*
 * Fetches the desktop configuration once, keeps it in the shared state and converts it from and to
 * JSON. `get_config` answers from the cache when it can; otherwise it sends a GET, has
 * `deserialize_desktop_config` check the body, stores a copy under the lock and answers with
 * `desktop_config_json`. Parsing goes field by field through `assign`, which finds its target by
 * index, and the first bad field rejects the whole record.
 */
#include "services/desktop_config.hpp"

#include <array>

#include <fmt/format.h>

#include "support/strict_json.hpp"

namespace veyrola::services {

namespace {
using strict_json::Json;
// The positions carry meaning: `assign` switches on them and the object reader knows `noticeText`
// as index 4, so a reordering must change both.
constexpr std::array<std::string_view, 6> kFields = {"discordUrl", "dashboardUrl", "supportUrl",
                                                     "mixpanelToken", "noticeText", "featureFlags"};

Result<std::string> text(const Json& v) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", strict_json::describe(v)));
  return v.get<std::string>();
}

// One value that is not a boolean fails the whole map: with `a` true and `b` 1, the error is
// raised at `b` and the entry for `a` is dropped.
Result<std::vector<std::pair<std::string, bool>>> flags(const Json& v) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected a map", strict_json::describe(v)));
  std::vector<std::pair<std::string, bool>> out;
  for (auto& [name, value] : v.items()) {
    if (!value.is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean", strict_json::describe(value)));
    out.emplace_back(name, value.get<bool>());
  }
  return out;
}

// One field's value into the record; `field` is its index in kFields.
Status assign(app::DesktopConfig& c, std::size_t field, const Json& v) {
  auto put = [](std::string& into, const Json& value) -> Status {
    auto t = text(value);
    if (!t) return fail(t.error());
    into = std::move(*t);
    return {};
  };
  switch (field) {
    case 0: return put(c.discord_url, v);
    case 1: return put(c.dashboard_url, v);
    case 2: return put(c.support_url, v);
    case 3: return put(c.mixpanel_token, v);
    case 4:
      // An explicit null ends up the same as a missing `noticeText`: an empty optional.
      if (v.is_null()) {
        c.notice_text.reset();
        return {};
      } else {
        auto t = text(v);
        if (!t) return fail(t.error());
        c.notice_text = std::move(*t);
        return {};
      }
    // Only index 5, `featureFlags`, gets here, because both callers loop below the size of
    // `kFields`.
    default: {
      auto f = flags(v);
      if (!f) return fail(f.error());
      c.feature_flags = std::move(*f);
      return {};
    }
  }
}
}  // namespace

Result<app::DesktopConfig> deserialize_desktop_config(std::string_view body) {
  auto parsed = strict_json::parse_record(body, kFields);
  if (!parsed) return fail(parsed.error());
  const Json& v = *parsed;
  app::DesktopConfig c;
  if (v.is_array()) {
    // The array form has no names to show what was left out, so all six places are needed; an
    // absent notice must stand as null in the fifth.
    if (v.size() != kFields.size())
      return fail(fmt::format("invalid length {}, expected struct DesktopConfig with 6 elements", v.size()));
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (auto s = assign(c, i, v[i]); !s) return fail(s.error());
    return c;
  }
  if (!v.is_object())
    return fail(fmt::format("invalid type: {}, expected struct DesktopConfig", strict_json::describe(v)));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = v.find(std::string(kFields[i]));
    if (it == v.end()) {
      if (i == 4) continue;  // noticeText may be left out
      return fail(fmt::format("missing field `{}`", kFields[i]));
    }
    if (auto s = assign(c, i, *it); !s) return fail(s.error());
  }
  return c;
}

shell::Json desktop_config_json(const app::DesktopConfig& c) {
  // Flags are set by key, so a name occurring twice in the list would keep its last value.
  shell::Json flags = shell::Json::object();
  for (auto& [name, on] : c.feature_flags) flags[name] = on;
  shell::Json out = shell::Json::object();
  out["discordUrl"] = c.discord_url;
  out["dashboardUrl"] = c.dashboard_url;
  out["supportUrl"] = c.support_url;
  out["mixpanelToken"] = c.mixpanel_token;
  // The key is written even without a notice, and its null reads back as an empty optional.
  out["noticeText"] = c.notice_text ? shell::Json(*c.notice_text) : shell::Json(nullptr);
  out["featureFlags"] = std::move(flags);
  return out;
}

std::string serialize_desktop_config(const app::DesktopConfig& c) { return desktop_config_json(c).dump(); }

app::DesktopConfig clone_desktop_config(const app::DesktopConfig& c) { return c; }

void get_config(Runtime& runtime, app::AppState& state, const ServiceOptions& options, Done<shell::Json> done) {
  // On a hit the copy leaves the locked block, so the JSON is built and `done` runs after the
  // guard is released.
  std::optional<app::DesktopConfig> cached;
  {
    auto g = state.desktop_config.lock();
    if (g.poisoned()) return done(fail("poisoned lock: another task failed inside"));
    if (*g) cached = clone_desktop_config(**g);
  }
  if (cached) return done(desktop_config_json(*cached));
  // The lock is not held during the request, so calls that miss before the first answer each send
  // their own, and the last one stored stays. A failed fetch leaves the cache untouched, so the
  // next call asks again.
  service_request<app::DesktopConfig>(
      runtime, options, {"config", "GET", "/cms2/desktop/config", {}, {}}, deserialize_desktop_config,
      [&state, done = std::move(done)](Result<app::DesktopConfig> fetched) {
        if (!fetched) return done(fail(fetched.error()));
        {
          auto g = state.desktop_config.lock();
          if (g.poisoned()) return done(fail("poisoned lock: another task failed inside"));
          *g = clone_desktop_config(*fetched);
        }
        done(desktop_config_json(*fetched));
      });
}

}  // namespace veyrola::services
