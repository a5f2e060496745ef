#include "services/sign_in.hpp"

#include <array>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "services/session_store.hpp"
#include "services/success_page.hpp"
#include "support/json_read.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace veyrola::services {

namespace {
using asio::ip::tcp;
constexpr auto kAuth = log::target::auth;
constexpr std::size_t kLineLimit = 4096;
constexpr std::size_t kReadBuffer = 8192;

std::string hex_digits(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

// Decodes one code point at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Result<std::string> read_exchange_response(std::string_view body) {
  // The reader's texts never quote the body: a cut-off answer would otherwise put the token in
  // the log and the page.
  auto parsed = json_read::parse(body);
  if (!parsed) return fail(parsed.error());
  const auto& v = *parsed;
  const json_read::Json* jws = nullptr;
  if (v.is_object()) {
    auto it = v.find("jws");
    if (it == v.end()) return fail("missing field `jws`");
    jws = &*it;
  } else if (v.is_array() && v.size() == 1) {
    jws = &v[0];
  } else {
    return fail("invalid type, expected struct ExchangeResponse");
  }
  if (!jws->is_string()) return fail("invalid type for `jws`, expected a string");
  return jws->get<std::string>();
}
}  // namespace

PkcePair make_pkce_pair() {
  PkcePair p;
  p.verifier = hex_digits(random_uuid_v4()) + hex_digits(random_uuid_v4());
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    std::size_t j = i;
    char32_t cp = next_code_point(s, j);
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> extract_callback_code(std::string_view line) {
  // Words split at Unicode white space; the second one is the request target.
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t at = i;
    bool space = unicode_white_space(next_code_point(line, i));
    if (space && start != std::string_view::npos) {
      words.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
      if (words.size() == 2) break;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos && words.size() < 2) words.push_back(line.substr(start));
  if (words.size() < 2) return std::nullopt;
  std::string_view target = words[1];
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key == "code" && !value.empty()) return std::string(value);
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

std::string quote_escaped(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(s.substr(at, i - at));
    }
  }
  return out + "\"";
}

std::string success_page(std::string_view version) {
  std::string page(embedded::login_success_page);
  constexpr std::string_view placeholder = "__VYR_VERSION__";
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at + version.size()))
    page.replace(at, placeholder.size(), version);
  return page;
}

Result<std::string> handle_login_callback(asio::io_context& io, tcp::socket& socket, std::string_view version,
                                          std::chrono::milliseconds limit) {
  asio::steady_timer timer(io, limit);
  bool timed_out = false;
  timer.async_wait([&](const asio::error_code& ec) {
    if (ec) return;
    timed_out = true;
    asio::error_code ignore;
    socket.cancel(ignore);
    socket.close(ignore);
  });

  std::string received;
  std::array<char, kReadBuffer> buffer;
  std::optional<Result<std::string>> outcome;
  std::string response;

  auto finish = [&](Result<std::string> r) {
    outcome = std::move(r);
    timer.cancel();
  };
  std::function<void()> read_more;
  auto on_line = [&](std::string line) {
    if (!valid_utf8(line)) return finish(fail("failed to read request: stream did not contain valid UTF-8"));
    auto code = extract_callback_code(line);
    if (!code) return finish(fail(fmt::format("no code in callback; request line: {}", quote_escaped(line))));
    std::string page = success_page(version);
    response = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        page.size());
    response += page;
    asio::async_write(socket, asio::buffer(response), [&, code = *code](const asio::error_code& ec, std::size_t n) {
      if (timed_out) return finish(fail("timed out reading the OAuth callback request"));
      if (ec) return finish(fail(fmt::format("failed to write HTTP response: {}", ec.message())));
      if (n != response.size()) return finish(fail("failed to write HTTP response: failed to write whole buffer"));
      finish(code);
    });
  };
  read_more = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
      if (timed_out) return finish(fail("timed out reading the OAuth callback request"));
      received.append(buffer.data(), n);
      auto nl = received.find('\n');
      if (nl != std::string::npos && nl < kLineLimit) return on_line(received.substr(0, nl + 1));
      if (received.size() >= kLineLimit) return on_line(received.substr(0, kLineLimit));
      if (ec == asio::error::eof) return on_line(received);
      if (ec) return finish(fail(fmt::format("failed to read request: {}", ec.message())));
      read_more();
    });
  };
  read_more();
  io.restart();
  io.run();
  asio::error_code ignore;
  socket.close(ignore);
  if (!outcome) return fail("timed out reading the OAuth callback request");
  return std::move(*outcome);
}

namespace {

Result<std::string> receive_code(shell::App& app, const SignInOptions& options, const PkcePair& pkce,
                                 asio::io_context& io, tcp::acceptor& acceptor, std::uint16_t port) {
  std::string url = fmt::format("{}/cms2/desktop/auth/start?port={}&challenge={}", options.service.endpoint, port,
                                pkce.challenge);
  if (auto opened = app.opener().open_url(url); !opened)
    return fail(fmt::format("failed to open browser: {}", opened.error()));

  // The wait starts when the opener has returned; only the first connection is taken.
  tcp::socket socket(io);
  asio::steady_timer deadline(io, options.callback_wait);
  std::optional<asio::error_code> accepted;
  bool expired = false;
  deadline.async_wait([&](const asio::error_code& ec) {
    if (ec || accepted) return;
    expired = true;
    asio::error_code ignore;
    acceptor.close(ignore);
  });
  acceptor.async_accept(socket, [&](const asio::error_code& ec) {
    accepted = ec;
    deadline.cancel();
  });
  io.run();
  asio::error_code ignore;
  acceptor.close(ignore);
  if (expired)
    return fail(fmt::format("OAuth timeout: no callback received within {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(options.callback_wait).count()));
  if (!accepted || *accepted) return fail(fmt::format("accept failed: {}", accepted ? accepted->message() : "cancelled"));
  return handle_login_callback(io, socket, app.context().package.version, options.serve_limit);
}

Result<std::string> sign_in_token(shell::App& app, const SignInOptions& options) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  asio::error_code ec;
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) return fail(fmt::format("failed to bind loopback listener: {}", ec.message()));
  auto local = acceptor.local_endpoint(ec);
  if (ec) return fail(fmt::format("failed to read local addr: {}", ec.message()));

  PkcePair pkce = make_pkce_pair();
  auto code = receive_code(app, options, pkce, io, acceptor, local.port());
  if (!code) return fail(code.error());

  shell::Json request = shell::Json::object();
  request["code"] = *code;
  request["verifier"] = pkce.verifier;
  std::function<Result<std::string>(std::string_view)> reader = read_exchange_response;
  return service_request(options.service, {"exchange", "POST", "/cms2/desktop/auth/exchange", {}, request.dump()}, reader);
}

}  // namespace

Result<shell::Json> start_login(shell::App& app, app::AppState& state, const SignInOptions& options) {
  // First of all, so that a bootstrap under way discards its answer even if this sign-in fails.
  state.login_generation.fetch_add(1);
  auto token = sign_in_token(app, options);
  if (!token) {
    log::error(kAuth, "login failed: {}", token.error());
    return fail(token.error());
  }
  set_memory_session(state, *token);
  shell::Json result = shell::Json::object();
  if (auto code = save_keychain_session(app, *token)) {
    log::warn(kAuth, "login: continuing with an in-memory session only ({}) — the user will sign in again next launch", *code);
    clear_keychain_session(app, "login");
    result["sessionSaved"] = false;
    result["keychainError"] = *code;
  } else {
    log::info(kAuth, "login: session saved to the OS keychain");
    result["sessionSaved"] = true;
    result["keychainError"] = nullptr;
  }
  return result;
}

}  // namespace veyrola::services
