/*
 * Keeps the session token in two places, the shared state and the desktop's credential store, and
 * turns store failures into log lines and short codes. Reading prefers the copy in memory and
 * falls back to the stored one. Signing out clears memory first, then the store, then the web
 * pages' data, and a failure in one of the latter two does not stop the sequence.
 */
#include "services/session_store.hpp"

#include "support/log.hpp"

namespace veyrola::services {

namespace {
constexpr auto kAuth = log::target::auth;

shell::CredentialResult<std::unique_ptr<shell::CredentialEntry>> open_entry(shell::App& app) {
  return app.credentials().entry(kCredentialService, kCredentialAccount);
}
}  // namespace

std::optional<std::string> read_keychain_session(shell::App& app) {
  auto entry = open_entry(app);
  // A failure to open the entry takes the same error form as a failed read, so the check below
  // covers both. NoEntry is not logged, being the normal state of a user who is not signed in.
  auto secret = entry ? (*entry)->get_secret() : std::unexpected(entry.error());
  if (secret) return *secret;
  if (secret.error().kind != shell::CredentialErrorKind::NoEntry)
    log::warn(kAuth, "Secret Service read failed, falling back to the in-memory session: {}", secret.error().description);
  return std::nullopt;
}

std::optional<std::string> save_keychain_session(shell::App& app, std::string_view token) {
  auto entry = open_entry(app);
  auto written = entry ? (*entry)->set_secret(token) : std::unexpected(entry.error());
  if (written) return std::nullopt;
  log::error(kAuth, "Secret Service save failed: {}", written.error().description);
  return keychain_error_code(written.error());
}

void clear_keychain_session(shell::App& app, std::string_view context) {
  auto entry = open_entry(app);
  if (!entry) {
    log::warn(kAuth, "{}: Secret Service unavailable, nothing to clear: {}", context, entry.error().description);
    return;
  }
  auto removed = (*entry)->delete_secret();
  if (removed || removed.error().kind == shell::CredentialErrorKind::NoEntry) return;
  log::warn(kAuth, "{}: Secret Service delete failed ({}); overwriting with an empty tombstone", context,
            removed.error().description);
  // The item stays, but its text is now empty, and session_token passes over an empty text.
  if (auto tomb = (*entry)->set_secret(""); !tomb)
    log::error(kAuth, "{}: Secret Service tombstone also failed: {}", context, tomb.error().description);
}

std::optional<std::string> memory_session(app::AppState& state) {
  auto g = state.session_jws.lock();
  // A poisoned lock reads as no session, so session_token then goes on to the stored token.
  if (g.poisoned()) return std::nullopt;
  return *g;
}

void set_memory_session(app::AppState& state, std::string_view token) {
  auto g = state.session_jws.lock();
  if (g.poisoned()) return;
  *g = std::string(token);
}

std::string keychain_error_code(const shell::CredentialError& error) {
  using K = shell::CredentialErrorKind;
  // Appends the system's own code when the error text names one: `platform` with `Windows error
  // code 1312` gives `platform:code_1312`.
  auto with_code = [&](std::string code) {
    if (auto part = windows_error_code(error.os_error)) code += ":" + *part;
    return code;
  };
  switch (error.kind) {
    case K::Platform: return with_code("platform");
    case K::NoStorageAccess: return with_code("no_access");
    case K::NoEntry: return "no_entry";
    case K::BadEncoding: return "bad_encoding";
    case K::TooLong: return "too_long";
    case K::Invalid: return "invalid";
    case K::Ambiguous: return "ambiguous";
  }
  // Answers for a kind that no case above names.
  return "platform";
}

std::optional<std::string> windows_error_code(std::string_view text) {
  constexpr std::string_view marker = "Windows ";
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view piece = text.substr(at + marker.size());
  if (auto next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);

  constexpr std::string_view numbered = "error code ";
  if (piece.starts_with(numbered)) {
    std::string_view rest = piece.substr(numbered.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // Without a digit after the words there is no code to report, and the name scan below is not
    // tried.
    if (n == 0) return std::nullopt;
    return "code_" + std::string(rest.substr(0, n));
  }
  // The scan stops at the first character that is neither a capital nor an underscore, so text
  // after the name is left out.
  std::size_t n = 0;
  while (n < piece.size() && ((piece[n] >= 'A' && piece[n] <= 'Z') || piece[n] == '_')) ++n;
  std::string_view name = piece.substr(0, n);
  if (!name.starts_with("ERROR_")) return std::nullopt;
  return std::string(name);
}

shell::Json session_token(shell::App& app, app::AppState& state) {
  // The store is read on every call, even when memory wins, so a failing store shows in the log.
  auto stored = read_keychain_session(app);
  auto memory = memory_session(state);
  if (memory && !memory->empty()) return *memory;
  if (stored && !stored->empty()) return *stored;
  return nullptr;
}

void logout(shell::App& app, app::AppState& state) {
  // Raised before the token is dropped, as start_login does before it begins, so that a bootstrap
  // already under way discards its answer.
  state.login_generation.fetch_add(1);
  {
    // The inner block releases the lock before the calls to the credential store and the web data.
    auto g = state.session_jws.lock();
    if (!g.poisoned()) *g = std::nullopt;
  }
  clear_keychain_session(app, "logout");
  // The next account's overlay page must find nothing the last one's stored.
  if (auto cleared = app.clear_web_data(); !cleared)
    log::warn(kAuth, "logout: the web pages' data could not be cleared: {}", cleared.error());
}

}  // namespace veyrola::services
