// Sign-in: the callback code, the loopback callback connection and the whole flow against the
// stand-in service, with the test playing the browser.
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "services/bootstrap.hpp"
#include "services/http.hpp"
#include "services/session_store.hpp"
#include "services/sign_in.hpp"
#include "support/descriptors.hpp"

namespace veyrola::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using nlohmann::json;

// The rows fix these rules: the second word of the line is the target, whatever the method; the
// query starts at its first question mark; parameters are split at & and then at their first =;
// the first non-empty value named exactly "code" wins and is not percent-decoded. So
// "/x?a=1?code=5" has one parameter, a, with the value "1?code=5", and gives no code.
TEST(ExtractCallbackCode, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"GET /?code=abc&state=1 HTTP/1.1\r\n", "abc"},
      {"GET /cb?state=1&code=xyz HTTP/1.1\r\n", "xyz"},
      {"GET /?code=&code=q HTTP/1.1", "q"},
      {"GET /?code HTTP/1.1", std::nullopt},
      {"GET /?Code=abc HTTP/1.1", std::nullopt},
      {"GET /x?a=1?code=5 HTTP/1.1", std::nullopt},
      {"GET /?code=a%20b HTTP/1.1", "a%20b"},
      {"GET /?code=a+b=c HTTP/1.1", "a+b=c"},
      {"GET /?x=1&code=7&code=8 HTTP/1.1", "7"},
      {"GET /", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET /?code=abc", "abc"},
      {"  GET \t /?code=lead   HTTP/1.1", "lead"},
      {"GET\xC2\xA0/?code=nbsp HTTP/1.1", "nbsp"},         // U+00A0 separates words
      {"GET\xE3\x80\x80/?code=ideo\xE3\x80\x80x", "ideo"},  // U+3000 too
      {"GET /?code=\xC3\xA9t\xC3\xA9 HTTP/1.1", "\xC3\xA9t\xC3\xA9"},
      {"POST /?code=any HTTP/1.1", "any"},
      {"/?code=first /?code=second", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(services::extract_callback_code(c.line), c.code);
  }
}

TEST(QuoteEscaped, Table) {
  EXPECT_EQ(services::quote_escaped(""), "\"\"");
  EXPECT_EQ(services::quote_escaped("GET /x HTTP/1.1\r\n"), R"("GET /x HTTP/1.1\r\n")");
  EXPECT_EQ(services::quote_escaped("a\"b\\c\td"), R"("a\"b\\c\td")");
  // The NUL is appended as a string of length one, because a plain literal would end at it.
  EXPECT_EQ(services::quote_escaped(std::string("\x01\x7f", 2) + std::string(1, '\0')), R"("\u{1}\u{7f}\u{0}")");
  // The bytes C2 85 are the one control character U+0085, so they give one escape and not two; the
  // letter C3 A9 is printable and is kept.
  EXPECT_EQ(services::quote_escaped("\xC2\x85 \xC3\xA9"), "\"\\u{85} \xC3\xA9\"");
}

TEST(Pkce, VerifierIsTwoUuidsAndChallengeIsS256) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(services::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = services::make_pkce_pair();
  auto b = services::make_pkce_pair();
  EXPECT_NE(a.verifier, b.verifier);
  for (const auto& p : {a, b}) {
    // Two version 4 UUIDs without hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits each, 64 in all,
    // within the 43 to 128 characters that PKCE allows.
    EXPECT_TRUE(std::regex_match(p.verifier, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << p.verifier;
    EXPECT_EQ(p.challenge, services::pkce_challenge(p.verifier));
    // A SHA-256 digest has 32 bytes, or 256 bits; at six bits a character, unpadded base64url
    // needs 43.
    EXPECT_EQ(p.challenge.size(), 43u);
  }
}

// Accepts one connection and serves it as the callback, running `io` until that is done.
Result<std::string> serve(asio::io_context& io, tcp::acceptor& acceptor, std::chrono::milliseconds limit) {
  tcp::socket socket(io);
  acceptor.accept(socket);
  // Stays empty until the handler is called, which tells "never answered" from an error that was
  // answered.
  std::optional<Result<std::string>> result;
  services::handle_login_callback(std::move(socket), "2.0.9", limit, [&](Result<std::string> r) { result = std::move(r); });
  // The handler runs inside this call, which returns when the context has no work left; the local
  // variables it refers to are still alive then.
  io.run();
  if (!result) return fail("the callback was never answered");
  return std::move(*result);
}

// Serves one callback connection whose client writes `request` and closes its sending side (or,
// with `silent`, writes nothing and waits).
Result<std::string> serve_one(const std::string& request, bool silent, std::chrono::milliseconds limit) {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor already listens before the client
  // thread starts, so the client's connect is not refused.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto port = acceptor.local_endpoint().port();
  // The request may be captured by reference because the thread is joined before this function
  // returns.
  std::thread client([&request, silent, port] {
    asio::io_context cio;
    tcp::socket s(cio);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    if (!silent) {
      asio::write(s, asio::buffer(request));
      // Gives the server an end of input, so a request without a line ending does not leave it
      // waiting for more.
      s.shutdown(tcp::socket::shutdown_send);
    }
    std::string got;
    asio::error_code ec;
    // Keeps the connection open on the client's side, which the silent case needs to run into the
    // time limit. The error code takes the end of the stream, which would otherwise throw.
    asio::read(s, asio::dynamic_buffer(got), ec);  // until the server closes
  });
  auto result = serve(io, acceptor, limit);
  client.join();
  return result;
}

TEST(LoginCallback, AnswersTheSuccessPageWithTheVersionAndReturnsTheCode) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto port = acceptor.local_endpoint().port();
  auto answer = std::async(std::launch::async, [port] {
    asio::io_context cio;
    tcp::socket s(cio);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // This client does not close its sending side, so the answer has to come without waiting for
    // an end of input.
    asio::write(s, asio::buffer(std::string("GET /?code=abc&state=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    std::string got;
    asio::error_code ec;
    asio::read(s, asio::dynamic_buffer(got), ec);
    return got;
  });
  auto code = serve(io, acceptor, 5s);
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, "abc");
  std::string got = answer.get();
  auto page = services::success_page("2.0.9");
  // The answer is compared byte for byte, and Content-Length must be the page's size in bytes.
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(page.find("__VYR_VERSION__"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"v\">v2.0.9</span>"), std::string::npos);
}

TEST(LoginCallback, BadRequestLines) {
  // "GET /?code=" takes 11 bytes, so 4096 - 11 = 4085 of the 5000 letters fit below the limit and
  // come back as the code.
  std::string cut_code = "GET /?code=" + std::string(5000, 'x') + " HTTP/1.1\r\n";
  // 11 bytes and 4084 letters make 4095, so the limit falls between C3 and A9. What was read ends
  // in half a character and is not valid UTF-8.
  std::string split_char = "GET /?code=" + std::string(4096 - 12, 'y') + "\xC3\xA9" + " HTTP/1.1\r\n";
  struct Case {
    const char* what;
    std::string request;
    bool send_nothing;
    std::string expected;  // whole error text, or the code when it starts with "code:"
  };
  const Case cases[] = {
      {"closes at once", "", false, "no code in callback; request line: \"\""},
      {"no code", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", false,
       R"(no code in callback; request line: "GET /favicon.ico HTTP/1.1\r\n")"},
      {"line past 4,096 bytes: the code is cut at the limit", cut_code, false, "code:" + std::string(4096 - 11, 'x')},
      {"limit inside a two-byte character", split_char, false, "failed to read request: "},
      {"not UTF-8", "GET /?code=\xFF HTTP/1.1\r\n", false, "failed to read request: "},
      {"silent connection", "", true, "timed out reading the OAuth callback request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The silent case has to wait out its limit, so that one is short. The others end by
    // themselves, and their 5 seconds only stop a hang.
    auto result = serve_one(c.request, c.send_nothing, c.send_nothing ? 300ms : 5s);
    if (c.expected.starts_with("code:")) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected.substr(5));
    } else if (c.expected.ends_with(": ")) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

// True when a TCP connection to addr:port is refused.
bool refused(const char* addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &sa.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
  return rc != 0;
}

int port_of(const std::string& url) {
  // The [?&] before the name keeps a longer name that ends in "port" from matching. Without a
  // match the group is empty and stoi throws.
  std::smatch m;
  std::regex_search(url, m, std::regex("[?&]port=(\\d+)"));
  return std::stoi(m[1]);
}

// Adds the browser's part to ServiceTest. The future `browser` becomes valid only when start_login
// calls the opener that play_browser has set, so tests whose opener may not run check valid()
// before waiting on it.
struct SignIn : ServiceTest {
  std::future<Result<http::Response>> browser;
  services::SignInOptions sign_in_options(std::chrono::milliseconds wait = 20s) {
    services::SignInOptions o;
    o.service = options();
    o.callback_wait = wait;
    o.serve_limit = 5s;
    return o;
  }
  // The opener plays a browser that follows the sign-in page and its redirect.
  void play_browser() {
    // The page is followed in the background and its future kept, so that the opener can return
    // and the sign-in can go on to serve the callback.
    app.opener_.on_open = [this](std::string_view url) -> Status {
      browser = follow_in_browser(url);
      return {};
    };
  }
};

// An answer that is not valid JSON can hold the token itself, cut anywhere. Neither the error the
// page gets nor the log file nor the program's output may carry any piece of it.
TEST_F(SignIn, CutTokenAnswersNeverReachTheLogOrThePage) {
  const std::string token = "eyJ4Q7vKzW.Zq9PwX2mHt.Tt8RnB3cLsQ";
  const std::string exchange = R"({"jws":")" + token + R"("})";
  const std::string boot = R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","refreshedJws":")" + token + R"("})";
  // Index of the token's first character, 8 here, since {"jws":" comes before it. The first three
  // bodies below therefore hold 1, 16 and all 33 characters of the token.
  const std::size_t in_token = exchange.find(token);
  struct Case {
    const char* path;  // which request answers it
    std::string body;
  };
  // The bodies fail in different places: inside a string, after it, at a bare word, at a bad
  // escape, at a number out of range, or as a valid string where an object is needed. This matters
  // because JSON parser messages often quote the text they last read.
  const Case cases[] = {
      {"/cms2/desktop/auth/exchange", exchange.substr(0, in_token + 1)},
      {"/cms2/desktop/auth/exchange", exchange.substr(0, in_token + token.size() / 2)},
      {"/cms2/desktop/auth/exchange", exchange.substr(0, in_token + token.size())},
      {"/cms2/desktop/auth/exchange", exchange.substr(0, exchange.size() - 1)},
      {"/cms2/desktop/auth/exchange", token},
      {"/cms2/desktop/auth/exchange", token + "\n" + token},
      {"/cms2/desktop/auth/exchange", "[\"" + token + "\\x\"]"},
      {"/cms2/desktop/auth/exchange", "1e999" + token},
      {"/cms2/desktop/bootstrap", boot.substr(0, boot.find(token) + 10)},
      {"/cms2/desktop/bootstrap", boot.substr(0, boot.size() - 2)},
      {"/cms2/desktop/bootstrap", "\"" + token + "\""},
      {"/cms2/desktop/bootstrap", "\"" + token},
  };
  // Any four bytes in a row of the token count as a piece of it.
  auto holds_piece = [&](const std::string& text) {
    // Slides a window of four bytes over the token: 33 characters give 30 windows. The piece found
    // is returned so that a failure shows it; an empty result means none was found.
    for (std::size_t i = 0; i + 4 <= token.size(); ++i)
      if (text.find(token.substr(i, 4)) != std::string::npos) return token.substr(i, 4);
    return std::string();
  };
  remember("M");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service->next({{"path", c.path}, {"body", c.body}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A placeholder that both branches replace. If it stayed, the check for the parse error below
    // would fail.
    Result<shell::Json> answer = fail("not run");
    if (std::string_view(c.path) == "/cms2/desktop/bootstrap") {
      answer = bootstrap(options());
    } else {
      play_browser();
      answer = start_login(sign_in_options());
      // The browser must finish while output is still captured and before the next case replaces
      // its future.
      if (browser.valid()) browser.wait();
    }
    // Both captures are ended before the assertions, because a return with one still active would
    // upset the next test that captures output.
    std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.has_value());
    // Makes sure the answer failed in the parser; an earlier failure would make the search for
    // token pieces meaningless.
    EXPECT_NE(answer.error().find("response parse failed: "), std::string::npos) << answer.error();
    EXPECT_EQ(holds_piece(answer.error()), "") << answer.error();
    EXPECT_EQ(holds_piece(logs.text()), "") << logs.text();
    EXPECT_EQ(holds_piece(output), "") << output;
  }
}

TEST_F(SignIn, WholeFlowStoresTheSessionAndAnswersTheBrowser) {
  play_browser();
  // An older entry is in place so that the comparison with the new token shows it was replaced.
  store("older");
  auto result = start_login(sign_in_options());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"sessionSaved":true,"keychainError":null})");
  // The counter goes up once for each sign-in started.
  EXPECT_EQ(state.login_generation.load(), 1u);

  ASSERT_EQ(app.opener_.opened.size(), 1u);
  const std::string& url = app.opener_.opened[0];
  EXPECT_TRUE(std::regex_match(url, std::regex(service->endpoint() + "/cms2/desktop/auth/start\\?port=\\d+&challenge=[A-Za-z0-9_-]{43}")))
      << url;
  auto page = browser.get();
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("v2.0.9"), std::string::npos);

  auto seen = service->log();
  // The service sees only the start page and the exchange; the callback between them goes to the
  // program's own listener.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["path"], "/cms2/desktop/auth/exchange");
  EXPECT_EQ(seen[1]["headers"]["Content-Type"], "application/json");
  auto exchange = json::parse(std::string(seen[1]["body"]));
  EXPECT_EQ(exchange.begin().key(), "code");
  // Ties the two requests together: the verifier sent with the exchange must hash to the challenge
  // sent at the start.
  EXPECT_EQ(services::pkce_challenge(std::string(exchange["verifier"])), std::string(seen[0]["query"]["challenge"]));

  auto token = remembered();
  ASSERT_TRUE(token && !token->empty());
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(logs.auth_lines(), std::vector<std::string>{"INFO login: session saved to the Secret Service"});
  EXPECT_EQ(logs.text().find(*token), std::string::npos) << "the token is never logged";
  EXPECT_TRUE(refused("127.0.0.1", port_of(url))) << "the listener is closed after its one connection";
}

TEST_F(SignIn, ListenerTakesLoopbackOnlyAndOneConnection) {
  bool other_loopback_refused = false;
  app.opener_.on_open = [&](std::string_view url) -> Status {
    int port = port_of(std::string(url));
    other_loopback_refused = refused("127.0.0.2", port);  // bound to 127.0.0.1, not to every address
    browser = follow_in_browser(url);
    return {};
  };
  // The exchange is held at the service, so the port is looked at while the sign-in is under way.
  service->next({{"path", "/cms2/desktop/auth/exchange"}, {"mode", "hold"}});
  // start_login blocks until the exchange is answered, so it runs on another thread while this one
  // looks at the port.
  auto pending = std::async(std::launch::async, [&] { return start_login(sign_in_options()); });
  // Once the exchange has arrived, the callback has been taken and the opener has recorded its
  // URL, so both can be relied on below.
  ASSERT_TRUE(service->wait_for_request("/cms2/desktop/auth/exchange"));
  EXPECT_TRUE(refused("127.0.0.1", port_of(app.opener_.opened[0]))) << "a second connection is refused mid-exchange";
  // Checked after the probe and before the release, which proves that the port was closed during
  // the exchange and not merely after it.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the exchange was still running";
  service->release("/cms2/desktop/auth/exchange");
  auto result = pending.get();
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(other_loopback_refused);
}

// The browser the sign-in opens, or a web process WebKit starts meanwhile, would keep an inherited
// listener or callback connection open: neither may lack close-on-exec.
TEST_F(SignIn, ListenerAndCallbackConnectionAreNotInheritable) {
  // Descriptors that were inheritable beforehand are the baseline; both later lists must equal it,
  // so a new one from the sign-in shows up.
  const auto before = descriptors::inheritable();
  std::vector<int> listening, serving;
  bool served = false;
  std::future<void> client;
  app.opener_.on_open = [&](std::string_view url) -> Status {
    // Taken inside the opener, when the listener is open and no callback has connected yet.
    listening = descriptors::inheritable();
    const int port = port_of(std::string(url));
    // Runs on its own thread because the opener has to return before the callback is served. The
    // port is copied, as it goes out of scope with the opener; the rest outlives the thread
    // through client.wait().
    client = std::async(std::launch::async, [&, port] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
      // Leaves `served` false, which the assertion after the wait reports.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return ::close(fd), void();
      // The line ending is held back, so the server keeps waiting for the rest and the connection
      // is still open when the descriptors are listed.
      const std::string head = "GET /?code=abc HTTP/1.1";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // The listener closes once it has taken this connection, which is then being served.
      for (int i = 0; i < 500 && !refused("127.0.0.1", port); ++i) std::this_thread::sleep_for(10ms);
      serving = descriptors::inheritable();
      ::send(fd, "\r\n\r\n", 4, MSG_NOSIGNAL);
      char sink[4096];
      // Reads until the server closes, so `served` is set only after the whole exchange on this
      // connection.
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      served = true;
      ::close(fd);
    });
    return {};
  };
  auto result = start_login(sign_in_options());
  // Waiting on a future that was never set is undefined, so this stops the test if the opener was
  // not called.
  ASSERT_TRUE(client.valid());
  client.wait();
  ASSERT_TRUE(served);
  EXPECT_FALSE(result.has_value()) << "the stand-in knows no code abc";
  EXPECT_EQ(listening, before);
  EXPECT_EQ(serving, before);
}

TEST_F(SignIn, StoreRefusesTheTokenSessionStaysInMemoryAndOlderEntryIsCleared) {
  play_browser();
  store("older");
  // Long enough for the store to turn it down with too_long.
  std::string long_token(1281, 'j');
  service->next({{"path", "/cms2/desktop/auth/exchange"}, {"json", {{"jws", long_token}, {"extra", 1}}}});
  auto result = start_login(sign_in_options());
  // A failed save does not fail the sign-in; the answer only tells the page that the session was
  // not saved.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"sessionSaved":false,"keychainError":"too_long"})");
  EXPECT_EQ(remembered(), long_token);
  EXPECT_EQ(stored(), std::nullopt) << "no older token stays behind";
  auto lines = logs.auth_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("ERROR Secret Service save failed: "));
  EXPECT_EQ(lines[1], "WARN login: continuing with an in-memory session only (too_long) — the user will sign in again next launch");
}

TEST_F(SignIn, FailuresChangeNothingButTheCounter) {
  struct Case {
    const char* what;
    json exchange_answer;   // queued for the exchange, or null
    const char* open_error;  // the opener's failure, or null
    std::chrono::milliseconds wait;
    const char* expected;  // the error text, or its beginning when it ends with ": "
  };
  const Case cases[] = {
      {"browser cannot be opened", nullptr, "no handler for https", 20s, "failed to open browser: no handler for https"},
      {"no callback in time", nullptr, "", 1s, "OAuth timeout: no callback received within 1 seconds"},
      // An error answer may echo a token: the status alone is told.
      {"exchange refused", {{"status", 500}, {"body", R"({"jws":"vyr.leaked.token"})"}}, nullptr, 20s,
       "exchange returned 500 Internal Server Error"},
      {"exchange answer without jws", {{"json", {{"token", "x"}}}}, nullptr, 20s, "exchange response parse failed: "},
      {"exchange answer not JSON", {{"body", "ok"}}, nullptr, 20s, "exchange response parse failed: "},
  };
  // Memory and store get different values, so a failure that copied one to the other would show as
  // well.
  remember("M");
  store("S");
  std::uint64_t starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The opener is shared by all cases, so its record, error and callback are reset before each
    // one.
    app.opener_.opened.clear();
    app.opener_.error.reset();
    app.opener_.on_open = nullptr;
    // Three ways to go: a non-empty text makes the opener fail, a null pointer brings in the
    // playing browser, and a text that is present but empty does neither, so the page opens and no
    // callback comes.
    if (c.open_error && *c.open_error) app.opener_.error = c.open_error;
    else if (!c.open_error) play_browser();
    if (!c.exchange_answer.is_null()) {
      // The cases are const, so the path is added to a copy.
      json plan = c.exchange_answer;
      plan["path"] = "/cms2/desktop/auth/exchange";
      service->next(plan);
    }
    auto r = start_login(sign_in_options(c.wait));
    // A sign-in that fails still raises the counter, so it must equal the number of starts, while
    // the token in memory and the one in the store stay as they were.
    ++starts;
    ASSERT_FALSE(r.has_value());
    std::string expected = c.expected;
    if (expected.ends_with(": ")) EXPECT_TRUE(r.error().starts_with(expected)) << r.error();
    else EXPECT_EQ(r.error(), expected);
    // The log grows over the cases, so only its last line belongs to this one.
    EXPECT_EQ(logs.auth_lines().back(), "ERROR login failed: " + r.error());
    EXPECT_EQ(logs.text().find("vyr.leaked"), std::string::npos) << logs.text();
    EXPECT_EQ(state.login_generation.load(), starts);
    EXPECT_EQ(remembered(), "M");
    EXPECT_EQ(stored(), "S");
    if (browser.valid()) browser.wait();
  }
}

}  // namespace
}  // namespace veyrola::testing
