#include <gtest/gtest.h>

#include <cstdlib>

#include "services/http.hpp"
#include "support/completion.hpp"
#include "support/scripted_server.hpp"

namespace veyrola {
namespace {

using testing::Pause;
using testing::ScriptedServer;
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

}  // namespace
}  // namespace veyrola
