/*
 * Trades a session token for the user's record and converts that record from and to JSON.
 * `bootstrap` picks a token and sends it with a GET; the body goes through
 * `deserialize_bootstrap_info`, and a callback stores any refreshed token before answering with
 * `bootstrap_info_json`. Reading and writing share `kFields` and `field`, so both follow one field
 * order. The login generation is noted at the start and compared when the answer arrives, which
 * ties the answer to the sign-in it began under.
 */
#include "services/bootstrap.hpp"

#include <array>

#include <fmt/format.h>

#include "services/session_store.hpp"
#include "support/log.hpp"
#include "support/strict_json.hpp"

namespace veyrola::services {

namespace {
using strict_json::Json;
// The order must match the pointer array in `field`, and required names must come first:
// `kRequired` splits the list by index, so 0 to 3 are required and 4 to 6 optional.
constexpr std::array<std::string_view, 7> kFields = {"overlayUrl", "zorbelUrl", "displayName", "userId",
                                                     "internalUserId", "picture", "refreshedJws"};
constexpr std::size_t kRequired = 4;

// The seven texts in field order.
template <class Info>
auto* field(Info& b, std::size_t i) {
  // `Info` may be const or not, which lets the JSON writer read through these pointers and the
  // parser write through them. `i` must be below 7.
  std::array all = {&b.overlay_url, &b.zorbel_url, &b.display_name, &b.user_id, &b.internal_user_id, &b.picture,
                    &b.refreshed_jws};
  return all[i];
}

Status assign(BootstrapInfo& b, std::size_t i, const Json& v) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", strict_json::describe(v)));
  *field(b, i) = v.get<std::string>();
  return {};
}
}  // namespace

Result<BootstrapInfo> deserialize_bootstrap_info(std::string_view body) {
  auto parsed = strict_json::parse_record(body, kFields);
  if (!parsed) return fail(parsed.error());
  const Json& v = *parsed;
  BootstrapInfo b;
  if (v.is_array()) {
    // An array is read by position and may stop early: five elements fill everything up to
    // `internalUserId` and leave `picture` and `refreshedJws` empty.
    if (v.size() < kRequired || v.size() > kFields.size())
      return fail(fmt::format("invalid length {}, expected struct BootstrapInfo with 7 elements", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto s = assign(b, i, v[i]); !s) return fail(s.error());
    return b;
  }
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct BootstrapInfo", strict_json::describe(v)));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = v.find(std::string(kFields[i]));
    // Only absence is forgiven for an optional field; one that is present as null still fails in
    // `assign`, since it is not a string.
    if (it == v.end()) {
      if (i >= kRequired) continue;
      return fail(fmt::format("missing field `{}`", kFields[i]));
    }
    if (auto s = assign(b, i, *it); !s) return fail(s.error());
  }
  return b;
}

shell::Json bootstrap_info_json(const BootstrapInfo& b) {
  shell::Json out = shell::Json::object();
  for (std::size_t i = 0; i < kFields.size(); ++i) out[std::string(kFields[i])] = *field(b, i);
  out["sessionSaved"] = b.session_saved ? shell::Json(*b.session_saved) : shell::Json(nullptr);
  return out;
}

std::string serialize_bootstrap_info(const BootstrapInfo& b) { return bootstrap_info_json(b).dump(); }

void bootstrap(shell::App& app, app::AppState& state, const ServiceOptions& options, Done<shell::Json> done) {
  constexpr auto kAuth = log::target::auth;
  // Taken before the tokens are read, so a generation change during those reads voids the answer
  // too.
  const auto generation = state.login_generation.load();
  auto stored = read_keychain_session(app);
  auto memory = memory_session(state);
  std::optional<std::string> token;
  // Memory wins over the store, and an empty text counts as no token in either.
  if (memory && !memory->empty()) token = std::move(memory);
  else if (stored && !stored->empty()) token = std::move(stored);
  if (!token) {
    log::warn(kAuth, "bootstrap: no session available (Secret Service empty or unreadable, nothing in memory)");
    return done(fail("not logged in"));
  }

  auto answered = [&app, &state, generation, done = std::move(done)](Result<BootstrapInfo> info) {
    if (!info) {
      log::error(log::target::auth, "bootstrap failed: {}", info.error());
      return done(fail(info.error()));
    }
    // Checked before anything is written, so a late answer cannot replace the token of a newer
    // session.
    if (state.login_generation.load() != generation) {
      log::info(log::target::auth, "bootstrap: superseded by a newer sign-in/logout — discarding its result");
      return done(fail("bootstrap superseded by a newer sign-in"));
    }
    // Memory is updated before the save is tried, so the new token is in use however the save
    // ends. Without a refreshed token `session_saved` stays unset and reaches the caller as null.
    if (!info->refreshed_jws.empty()) {
      set_memory_session(state, info->refreshed_jws);
      info->session_saved = !save_keychain_session(app, info->refreshed_jws).has_value();
    }
    done(bootstrap_info_json(*info));
  };
  service_request<BootstrapInfo>(app.runtime(), options,
                                 {"bootstrap", "GET", "/cms2/desktop/bootstrap", std::move(token), {}},
                                 deserialize_bootstrap_info, std::move(answered));
}

}  // namespace veyrola::services
