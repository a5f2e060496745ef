#pragma once
// The session token: a copy in memory (AppState::session_jws) and one item in the desktop's
// credential store so that the user stays signed in across restarts. The store never fails a
// command: a failed read reads as no token, a failed save leaves the session in memory only, and a
// failed delete is replaced by an empty secret (a tombstone) that readers treat as no token.
// The token itself is never logged.
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

inline constexpr std::string_view kCredentialService = "com.korvane.veyrola";
inline constexpr std::string_view kCredentialAccount = "session_jws";

// The stored token (an empty tombstone comes back as the empty text), or none.
std::optional<std::string> read_keychain_session(shell::App& app);
// None on success; otherwise the short error code (the failure is already logged).
std::optional<std::string> save_keychain_session(shell::App& app, std::string_view token);
// Deletes the stored token; `context` heads the log lines ("login", "logout").
void clear_keychain_session(shell::App& app, std::string_view context);

std::optional<std::string> memory_session(app::AppState& state);
void set_memory_session(app::AppState& state, std::string_view token);

// "platform", "no_access" (each with ":<code part>" when the system error names one), "no_entry",
// "bad_encoding", "too_long", "invalid", "ambiguous".
std::string keychain_error_code(const shell::CredentialError& error);
// The code part of a system error text: "code_1312" from "… Windows error code 1312 …",
// "ERROR_NOT_FOUND" from "Windows ERROR_NOT_FOUND"; none otherwise.
std::optional<std::string> windows_error_code(std::string_view text);

// The commands: the session token in memory or else in the store (null when neither holds one),
// and sign-out (which also drops what the overlay's web pages stored).
shell::Json session_token(shell::App& app, app::AppState& state);
void logout(shell::App& app, app::AppState& state);

}  // namespace veyrola::services
