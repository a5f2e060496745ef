#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "services/http.hpp"
#include "support/descriptors.hpp"
#include "support/completion.hpp"
#include "support/scripted_server.hpp"
#include "support/silent_server.hpp"

namespace veyrola {
namespace {

using testing::Pause;
using testing::ScriptedServer;
using testing::SilentServer;
using testing::Step;
using namespace std::chrono_literals;

TEST(Http, AnswersStatusHeadersAndBody) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {ScriptedServer::response(500, "Internal Server Error", "oops", "X-Thing: a b\r\n")};
  });
  auto r = testing::fetch({.url = server.url("/cms2/desktop/config")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->status_text(), "500 Internal Server Error");
  EXPECT_EQ(r->body, "oops");
  EXPECT_EQ(r->header("x-thing"), "a b");
  EXPECT_FALSE(r->body_error);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /cms2/desktop/config HTTP/1.1\r\n"));
}

TEST(Http, SendsMethodHeadersAndBody) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> { return {ScriptedServer::response(200, "OK", "{}")}; });
  auto r = testing::fetch({.method = "POST",
                       .url = server.url("/x"),
                       .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                       .body = std::string(R"({"a":1})")});
  ASSERT_TRUE(r) << r.error();
  auto req = server.requests().at(0);
  EXPECT_TRUE(req.starts_with("POST /x HTTP/1.1\r\n"));
  EXPECT_NE(req.find("Authorization: Bearer t\r\n"), std::string::npos);
  EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(req.ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(Http, UnknownReasonPhraseAndNoContent) {
  EXPECT_EQ((http::Response{.status = 299}).status_text(), "299 <unknown status code>");
  EXPECT_EQ((http::Response{.status = 418}).status_text(), "418 I'm a teapot");
  EXPECT_EQ((http::Response{.status = 203}).status_text(), "203 Non-Authoritative Information");
  ScriptedServer server([](const std::string&) -> std::vector<Step> { return {std::string("HTTP/1.1 204 No Content\r\n\r\n")}; });
  auto r = testing::fetch({.url = server.url()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
}

TEST(Http, BodyCutShortIsABodyErrorNotASendError) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {std::string("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 50\r\n\r\nabc")};
  });
  auto r = testing::fetch({.url = server.url()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 418);
  EXPECT_TRUE(r->body_error);
}

TEST(Http, SilentServerTimesOutAsSendError) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> { return {Pause{2s}}; });
  auto r = testing::fetch({.url = server.url(), .timeout = 200ms});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(server.url()), std::string::npos);
}

TEST(Http, TricklingBodyPastTheTimeOutIsABodyError) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {std::string("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"a\""), Pause{2s}, std::string(":1}")};
  });
  auto r = testing::fetch({.url = server.url(), .timeout = 300ms});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body_error);
}

TEST(Http, HeaderValueWithLineBreakIsRefusedBeforeSending) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> { return {ScriptedServer::response(200, "OK", "")}; });
  auto r = testing::fetch({.url = server.url(), .headers = {{"Authorization", "Bearer a\nInjected: 1"}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, PiecesGoToTheReaderAsTheyArrive) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"), Pause{150ms}, std::string("def")};
  });
  std::vector<std::string> pieces;
  auto r = testing::fetch({.url = server.url(), .on_body_piece = [&](std::string_view p) {
                         pieces.emplace_back(p);
                         return true;
                       }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(r->body, "");
}

// Answers every request on a connection with an empty 200 and keeps the connection open; counts
// the connections it was given.
class KeepAliveServer {
 public:
  // Connection threads end when their client closes, so the client's run time goes first.
  ~KeepAliveServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : threads_) t.join();
  }
  void start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listen_fd_, 16), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++connections;
        threads_.emplace_back([fd] {
          std::string pending;
          char buffer[4096];
          for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            // Every request here has a body of Content-Length bytes after the head.
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
              auto at = pending.find("Content-Length: ");
              std::size_t length = at < end ? std::stoul(pending.substr(at + 16)) : 0;
              if (pending.size() < end + 4 + length) break;
              pending.erase(0, end + 4 + length);
              std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
              ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
            }
          }
          ::close(fd);
        });
      }
    });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/track"; }
  std::atomic<int> connections{0};

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // touched by the acceptor only, until it is joined
};

TEST(HttpEngine, SilentPeersHoldNoThread) {
  // One worker thread only: a request that sat on it would stop everything else.
  SilentServer silent;
  ScriptedServer quick([](const std::string&) -> std::vector<Step> { return {ScriptedServer::response(200, "OK", "fast")}; });
  Runtime runtime(1, 1);
  std::atomic<int> silent_answers{0};
  for (int i = 0; i < 20; ++i)
    http::send_async(runtime, {.url = silent.url("/slow"), .timeout = 30s}, [&](Result<http::Response>) { ++silent_answers; });
  auto r = testing::completed<http::Response>(
      [&](Done<http::Response> done) { http::send_async(runtime, {.url = quick.url()}, std::move(done)); }, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "fast");
  EXPECT_EQ(silent_answers.load(), 0) << "the silent peers are still waited on, without a thread each";
}

TEST(HttpEngine, ConnectionsAreReusedOnlyWhenAsked) {
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    KeepAliveServer server;
    server.start();
    Runtime runtime(2, 1);
    for (int i = 0; i < 3; ++i) {
      auto r = testing::completed<http::Response>([&](Done<http::Response> done) {
        http::send_async(runtime, {.method = "POST", .url = server.url(), .body = std::string("[]"), .reuse_connection = reuse},
                         std::move(done));
      });
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(server.connections.load(), reuse ? 1 : 3);
  }
}

TEST(HttpProxy, ChoosesByScheme) {
  http::ProxySettings p{.http = "http://hp:1", .https = "http://sp:2", .all = "socks5://ap:3", .no_proxy = "localhost, .example.org"};
  struct Case {
    const char* url;
    std::optional<std::string> proxy;
  } cases[] = {
      {"http://a.com/x", "http://hp:1"},
      {"https://a.com/x", "http://sp:2"},
      {"https://localhost:8081/x", std::nullopt},
      {"https://api.example.org/x", std::nullopt},
      {"https://example.org/x", std::nullopt},
      {"https://notexample.org/x", "http://sp:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::proxy_for(p, c.url), c.proxy) << c.url;
  http::ProxySettings only_all{.all = "http://ap:3"};
  EXPECT_EQ(http::proxy_for(only_all, "https://a.com"), "http://ap:3");
}

TEST(HttpProxy, UpperCaseHttpProxyCounts) {
  ::unsetenv("http_proxy");
  ::setenv("HTTP_PROXY", "http://upper:8", 1);
  EXPECT_EQ(http::proxy_settings_from_env().http, "http://upper:8");
  ::unsetenv("HTTP_PROXY");
}

// A proxy variable or a URL may carry a password; the library quotes them in its texts as given,
// and those texts reach the log and the page.
TEST(HttpProxy, ErrorTextsShowNoUserPart) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> { return {ScriptedServer::response(200, "OK", "")}; });
  struct Case {
    const char* what;
    const char* proxy;  // for http_proxy, or null
    std::string url;
    const char* shown;  // what the text shows in place of the address
  };
  const Case cases[] = {
      {"malformed proxy", "http://user:PASSWORD@[::1", server.url(), "'http://[::1'"},
      {"proxy without a scheme", "user:PASSWORD@[::1", server.url(), "[::1"},
      {"proxy that refuses", "http://user:PASSWORD@127.0.0.1:1", server.url(), ""},
      {"password in the URL", nullptr, "http://user:PASSWORD@127.0.0.1:1/x", "(http://127.0.0.1:1/x)"},
  };
  for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.proxy) ::setenv("http_proxy", c.proxy, 1);
    auto r = testing::fetch({.url = c.url, .timeout = 5s});
    ::unsetenv("http_proxy");
    ASSERT_FALSE(r) << "answered " << r->status;
    EXPECT_EQ(r.error().find("PASSWORD"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("user"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.shown), std::string::npos) << r.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, AKeptBodyLongerThanItsBoundIsABodyError) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {std::string("HTTP/1.1 200 OK\r\n\r\n") + std::string(5000, 'x')};
  });
  auto r = testing::fetch({.url = server.url(), .max_body_bytes = 4096});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body_error, "the response body is larger than 4096 bytes");
  EXPECT_LE(r->body.size(), 4096u);
}

// WebKit starts its processes with every descriptor that lacks close-on-exec: a connection of the
// client, or its wake-up socket pair, must never be one of them.
TEST(HttpEngine, OpensNoInheritableDescriptor) {
  ScriptedServer server([](const std::string&) -> std::vector<Step> {
    return {std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"), Pause{100ms}, std::string("def")};
  });
  const auto before = descriptors::inheritable();
  std::vector<int> during;
  Runtime runtime(1, 1);  // a new engine: its multi handle and its sockets are made now
  auto r = testing::completed<http::Response>([&](Done<http::Response> done) {
    http::Request request{.url = server.url(), .reuse_connection = true};
    request.on_body_piece = [&](std::string_view) {
      during = descriptors::inheritable();
      return true;
    };
    http::send_async(runtime, std::move(request), std::move(done));
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(during, before);
  EXPECT_EQ(descriptors::inheritable(), before) << "after the transfer, with its connection kept";
}

}  // namespace
}  // namespace veyrola
