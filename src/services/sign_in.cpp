/*
 * Signs a user in through the browser: it listens on a loopback port, opens the service's page
 * with that port and a PKCE challenge, and waits for the browser to return with a code. SignInFlow
 * hands the first accepted connection to a CallbackExchange, which reads the code and answers with
 * a page. The flow then trades the code and the PKCE verifier for a token and stores it in memory
 * and in the credential store. Failures before the token is in hand go through SignInFlow::failed,
 * while a failed save still counts as a sign-in.
 */
#include "services/sign_in.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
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
// Longest part of a request line that is looked at, in bytes; a longer line is cut here and judged
// as it stands.
constexpr std::size_t kLineLimit = 4096;
constexpr std::size_t kReadBuffer = 8192;

std::string hex_digits(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

// Decodes one code point at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length and its low bits start the value: 0xC3 0xA9 is two bytes, and
  // (0x03 << 6) | 0x29 gives 0xE9.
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

// Takes the token from an object's `jws` field, ignoring other fields, or from an array holding
// just that value: `["abc"]` gives `abc`.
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

// Two UUIDs without their dashes give 64 hex characters, within the 43 to 128 that PKCE allows for
// a verifier.
PkcePair make_pkce_pair() {
  PkcePair p;
  p.verifier = hex_digits(random_uuid_v4()) + hex_digits(random_uuid_v4());
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

// Hashes the verifier as text, not the bytes its hex digits stand for, because the service
// receives that same text in the exchange and has to reach the same challenge.
std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

// Has to pass before a line goes to extract_callback_code or quote_escaped: next_code_point
// believes the lead byte and does not check the bytes after it.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (c < 0x80) { ++i; continue; }
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    std::size_t j = i;
    char32_t cp = next_code_point(s, j);
    // Catches what the byte ranges let through: E0 80 80 decodes to 0, below the three-byte
    // minimum of 0x800, and F4 90 80 80 decodes to 0x110000, above the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Returns the first non-empty `code` parameter of the request target, as it was sent, without
// percent-decoding. From `GET /?state=x&code=abc HTTP/1.1` the target is `/?state=x&code=abc` and
// the result `abc`; an empty `code=` is passed over and the search goes on.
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
  // A word that runs to the end of the line has no white space to close it, so it is added here.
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
    // A pair without `=` needs its own case: npos + 1 wraps to 0, and a bare `code` would become
    // its own value.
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
  // The search resumes behind the inserted version, so inserted text is not searched again and the
  // loop ends whatever the version holds.
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at + version.size()))
    page.replace(at, placeholder.size(), version);
  return page;
}

namespace {

// One callback connection being served; kept alive by its pending handlers.
class CallbackExchange : public std::enable_shared_from_this<CallbackExchange> {
 public:
  CallbackExchange(tcp::socket socket, std::string version, std::chrono::milliseconds limit, Done<std::string> done)
      : socket_(std::move(socket)), timer_(socket_.get_executor(), limit), version_(std::move(version)),
        done_(std::move(done)) {}

  void start() {
    // One limit spans both reading the request and writing the page, since only finish cancels the
    // timer. It counts from construction, where the timer gets its expiry.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->finish(fail("timed out reading the OAuth callback request"));
    });
    read_more();
  }

 private:
  void read_more() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(const asio::error_code& ec, std::size_t n) {
    // Closing the socket in finish ends a pending read with an error, which arrives here after the
    // outcome has been reported.
    if (finished_) return;
    received_.append(buffer_.data(), n);
    auto nl = received_.find('\n');
    // A newline at index 4095 still gives a whole line of 4096 bytes; with a later one, the next
    // test cuts the line.
    if (nl != std::string::npos && nl < kLineLimit) return on_line(received_.substr(0, nl + 1));
    if (received_.size() >= kLineLimit) return on_line(received_.substr(0, kLineLimit));
    // A peer that closes its side without sending a newline still has what it sent judged as the
    // line.
    if (ec == asio::error::eof) return on_line(received_);
    if (ec) return finish(fail(fmt::format("failed to read request: {}", ec.message())));
    read_more();
  }

  void on_line(const std::string& line) {
    if (!valid_utf8(line)) return finish(fail("failed to read request: stream did not contain valid UTF-8"));
    auto code = extract_callback_code(line);
    if (!code) return finish(fail(fmt::format("no code in callback; request line: {}", quote_escaped(line))));
    std::string page = success_page(version_);
    response_ = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        page.size());
    response_ += page;
    // The response is a member because asio does not copy the buffer: it has to live until the
    // write completes. The code is reported only after that, since finish closes the socket and
    // would cut the page short.
    asio::async_write(socket_, asio::buffer(response_),
                      [self = shared_from_this(), code = *code](const asio::error_code& ec, std::size_t n) {
                        if (self->finished_) return;
                        if (ec) return self->finish(fail(fmt::format("failed to write HTTP response: {}", ec.message())));
                        if (n != self->response_.size())
                          return self->finish(fail("failed to write HTTP response: failed to write whole buffer"));
                        self->finish(code);
                      });
  }

  // The first outcome wins; the connection is closed before anyone hears of it.
  void finish(Result<std::string> outcome) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    asio::error_code ignore;
    socket_.close(ignore);
    done_(std::move(outcome));
  }

  // The socket is declared before the timer because the timer is constructed from the socket's
  // executor, and members are initialized in this order.
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string version_;
  Done<std::string> done_;
  std::array<char, kReadBuffer> buffer_;
  std::string received_;
  std::string response_;
  bool finished_ = false;
};

// The listener, opened close-on-exec (asio would open it without the flag, and the browser the
// sign-in starts, or a web process, would then keep the port open) and non-blocking for accept4.
asio::error_code open_listener(tcp::acceptor& acceptor) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return {errno, asio::system_category()};
  asio::error_code ec;
  acceptor.assign(tcp::v4(), fd, ec);
  // A failed assign leaves the descriptor with this function, so it is closed here; after a
  // successful one the acceptor owns it.
  if (ec) ::close(fd);
  else acceptor.non_blocking(true, ec);
  return ec;
}

// One sign-in from the listener to the stored token. Its handlers run on its own strand, so the
// deadline and the accept never race; pending handlers keep it alive.
class SignInFlow : public std::enable_shared_from_this<SignInFlow> {
 public:
  // The app and the state are held by reference and must outlive the flow, which can last until
  // the exchange has been answered.
  SignInFlow(shell::App& app, app::AppState& state, SignInOptions options, Done<shell::Json> done)
      : app_(app), state_(state), options_(std::move(options)), done_(std::move(done)),
        strand_(asio::make_strand(app.runtime().executor())), acceptor_(strand_), deadline_(strand_) {}

  void start() {
    asio::error_code ec = open_listener(acceptor_);
    // Port 0 lets the system choose a free port; it is read back below and passed on in the URL.
    tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    if (!ec) acceptor_.bind(loopback, ec);
    if (!ec) acceptor_.listen(1, ec);
    if (ec) return failed(fmt::format("failed to bind loopback listener: {}", ec.message()));
    auto local = acceptor_.local_endpoint(ec);
    if (ec) return failed(fmt::format("failed to read local addr: {}", ec.message()));

    pkce_ = make_pkce_pair();
    std::string url = fmt::format("{}/cms2/desktop/auth/start?port={}&challenge={}", options_.service.endpoint,
                                  local.port(), pkce_.challenge);
    // The listener is already open at this point, so a browser that comes back at once is queued
    // until the accept begins.
    if (auto opened = app_.opener().open_url(url); !opened)
      return failed(fmt::format("failed to open browser: {}", opened.error()));

    // The wait starts when the opener has returned; only the first connection is taken.
    asio::post(strand_, [self = shared_from_this()] { self->wait_for_callback(); });
  }

 private:
  void wait_for_callback() {
    deadline_.expires_after(options_.callback_wait);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      // Cancelling cannot recall a handler that is already queued, so accepted_ is tested as well
      // as the error.
      if (ec || self->accepted_) return;
      // Set before the close, which makes the pending accept wait complete with an error;
      // on_accept then reports a time-out instead of a failed accept.
      self->expired_ = true;
      asio::error_code ignore;
      self->acceptor_.close(ignore);
    });
    accept_next();
  }

  // asio's own accept leaves the connection inheritable; accept4 takes it close-on-exec.
  void accept_next() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
      if (ec) return self->on_accept(ec, tcp::socket(self->strand_));
      int fd = ::accept4(self->acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      // The listener is non-blocking, so a connection that vanished after the wait gives an error
      // here instead of blocking the thread. Waiting again does not extend the deadline, which is
      // set once in wait_for_callback.
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR))
        return self->accept_next();  // the peer gave up before it was taken
      asio::error_code taken(fd < 0 ? errno : 0, asio::system_category());
      // Built on the strand, so the timer and the handlers of the exchange that takes over this
      // socket run one at a time too.
      tcp::socket socket(self->strand_);
      if (!taken) socket.assign(tcp::v4(), fd, taken);
      // The socket did not take the descriptor over, so it would leak unless closed here.
      if (taken && fd >= 0) ::close(fd);
      self->on_accept(taken, std::move(socket));
    });
  }

  void on_accept(const asio::error_code& ec, tcp::socket socket) {
    accepted_ = true;
    deadline_.cancel();
    asio::error_code ignore;
    acceptor_.close(ignore);
    // Tested before the error, because the deadline's close is itself what produces that error. A
    // connection taken just as the deadline ran out is dropped as well.
    if (expired_)
      return failed(fmt::format("OAuth timeout: no callback received within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(options_.callback_wait).count()));
    if (ec) return failed(fmt::format("accept failed: {}", ec.message()));
    handle_login_callback(std::move(socket), app_.context().package.version, options_.serve_limit,
                          [self = shared_from_this()](Result<std::string> code) {
                            if (!code) return self->failed(code.error());
                            self->exchange(*code);
                          });
  }

  // The verifier leaves the process only here; the browser's URL carried just its challenge, so a
  // code alone is not enough to obtain the token. The answer arrives on a worker, which keeps the
  // credential store calls in store off the event loop.
  void exchange(const std::string& code) {
    shell::Json request = shell::Json::object();
    request["code"] = code;
    request["verifier"] = pkce_.verifier;
    service_request<std::string>(app_.runtime(), options_.service,
                                 {"exchange", "POST", "/cms2/desktop/auth/exchange", {}, request.dump()},
                                 read_exchange_response, [self = shared_from_this()](Result<std::string> token) {
                                   if (!token) return self->failed(token.error());
                                   self->store(*token);
                                 });
  }

  void store(const std::string& token) {
    // Memory comes first, so the session is usable even when the save below fails.
    set_memory_session(state_, token);
    shell::Json result = shell::Json::object();
    if (auto code = save_keychain_session(app_, token)) {
      log::warn(kAuth, "login: continuing with an in-memory session only ({}) — the user will sign in again next launch",
                *code);
      // An older token may still be in the store; left there, it would be read at the next launch
      // as if it were this session.
      clear_keychain_session(app_, "login");
      result["sessionSaved"] = false;
      result["keychainError"] = *code;
    } else {
      log::info(kAuth, "login: session saved to the Secret Service");
      result["sessionSaved"] = true;
      result["keychainError"] = nullptr;
    }
    done_(std::move(result));
  }

  // Ends the flow with an error. The close matters when start fails with the listener open; after
  // on_accept it is already closed, and closing again changes nothing.
  void failed(const std::string& error) {
    asio::error_code ignore;
    acceptor_.close(ignore);
    log::error(kAuth, "login failed: {}", error);
    done_(fail(error));
  }

  shell::App& app_;
  app::AppState& state_;
  SignInOptions options_;
  Done<shell::Json> done_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer deadline_;
  PkcePair pkce_;
  // Both flags are touched only by handlers on the strand, so they need no lock.
  bool accepted_ = false;
  bool expired_ = false;
};

}  // namespace

void handle_login_callback(tcp::socket socket, std::string version, std::chrono::milliseconds limit,
                           Done<std::string> done) {
  // The temporary pointer is gone after this statement; from then on the handlers that start
  // registers keep the object alive.
  std::make_shared<CallbackExchange>(std::move(socket), std::move(version), limit, std::move(done))->start();
}

// When the listener or the browser cannot be opened, `done` is called before this function
// returns; later outcomes reach it from handlers. The options are copied into the flow, so the
// caller need not keep them.
void start_login(shell::App& app, app::AppState& state, const SignInOptions& options, Done<shell::Json> done) {
  // First of all, so that a bootstrap under way discards its answer even if this sign-in fails.
  state.login_generation.fetch_add(1);
  std::make_shared<SignInFlow>(app, state, options, std::move(done))->start();
}

}  // namespace veyrola::services
