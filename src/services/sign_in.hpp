#pragma once
// Sign-in through the system browser: an authorization-code flow with PKCE (S256) and a one-shot
// loopback listener on 127.0.0.1 that takes the browser's callback, answers it with the success
// page, then exchanges the code for the session token. The listener, its deadline, the callback's
// reads and writes and the exchange are asynchronous operations on the shared run time: a sign-in
// waiting for a person holds no thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "app/state.hpp"
#include "services/service_request.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

struct PkcePair {
  std::string verifier;   // 64 lower-case hex digits: two UUID v4 without hyphens
  std::string challenge;  // base64url(SHA-256(verifier)), no padding
};
PkcePair make_pkce_pair();
// S256: base64url of the verifier's SHA-256 digest, without padding.
std::string pkce_challenge(std::string_view verifier);

struct SignInOptions {
  ServiceOptions service = ServiceOptions::defaults();
  std::chrono::milliseconds callback_wait{std::chrono::seconds(180)};  // from the opener's return
  std::chrono::milliseconds serve_limit{std::chrono::seconds(10)};     // reading the line and answering
  static SignInOptions defaults() { return {}; }
};

// The value of the first non-empty `code` query key of the request line's target, unchanged.
std::optional<std::string> extract_callback_code(std::string_view request_line);
// The text between double quotes with \" \\ \t \r \n and \u{…} for other control characters.
std::string quote_escaped(std::string_view text);
bool valid_utf8(std::string_view bytes);

// Serves one accepted callback connection within `limit`: reads the request line, answers the
// success page with `version` filled in, and gives the code. Runs on the socket's executor (a
// strand where that executor has several threads); `done` is called from there, and the
// connection is closed by then.
void handle_login_callback(asio::ip::tcp::socket socket, std::string version, std::chrono::milliseconds limit,
                           Done<std::string> done);
// The success page with every version placeholder replaced.
std::string success_page(std::string_view version);

// The `start_login` command: a LoginResult {sessionSaved, keychainError}. Returns once the browser
// has been asked to open (or that failed); `done` answers when the sign-in ends. `app` and
// `state` outlive it.
void start_login(shell::App& app, app::AppState& state, const SignInOptions& options, Done<shell::Json> done);

}  // namespace veyrola::services
