// The error texts of the service requests, against the stand-in service.
#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "services/bootstrap.hpp"
#include "services/desktop_config.hpp"

namespace veyrola::testing {
namespace {

using nlohmann::json;
using ServiceRequests = ServiceTest;

// A row pairs one queued answer with the error text it must lead to. The whole text is compared
// unless a row sets `prefix_only`, as the rows do whose parser message is left open.
struct ErrorCase {
  const char* what;
  json answer;             // queued for the config path
  const char* expected;    // the whole text, or its beginning when `prefix_only`
  bool prefix_only = false;
};

// The status is judged before the body: a 418 with a cut body still gives its status text, while a
// 200 or 204 goes on to the parser. The two limits are told apart by size: 2 << 20 is 2097152
// bytes and fails against 1048576, while the nested body has about 200000 bytes and so reaches the
// depth check.
TEST_F(ServiceRequests, ConfigErrorTexts) {
  const ErrorCase cases[] = {
      // An error answer is named by its status line alone: its body may echo a cookie or a token.
      {"500 with a body", {{"status", 500}, {"body", "oops"}}, "config returned 500 Internal Server Error"},
      {"403 whose body holds a session cookie",
       {{"status", 403}, {"body", "<html>Set-Cookie: session=SECRET-COOKIE; HttpOnly</html>"}},
       "config returned 403 Forbidden"},
      {"a code without a standard phrase", {{"status", 599}, {"body", "x"}}, "config returned 599 <unknown status code>"},
      {"418 whose body cannot be read", {{"status", 418}, {"body", "half"}, {"mode", "cut"}}, "config returned 418 I'm a teapot"},
      {"204 without a body", {{"status", 204}}, "config response parse failed: ", true},
      {"200 with an empty body", {{"status", 200}, {"body", ""}}, "config response parse failed: ", true},
      {"200 with text that is not JSON", {{"status", 200}, {"body", "<html>down</html>"}}, "config response parse failed: ", true},
      {"200 with JSON of the wrong shape", {{"status", 200}, {"json", {{"discordUrl", 1}}}}, "config response parse failed: ", true},
      {"200 whose body is cut short", {{"status", 200}, {"body", "{\"discordUrl\":"}, {"mode", "cut"}}, "config response parse failed: ", true},
      {"200 with an answer larger than a JSON text may be",
       {{"status", 200}, {"json", {{"discordUrl", "a"}, {"dashboardUrl", "b"}, {"supportUrl", "c"}, {"mixpanelToken", "t"},
                                   {"featureFlags", json::object()}, {"pad", std::string(2 << 20, 'x')}}}},
       "config response parse failed: the response body is larger than 1048576 bytes"},
      {"200 with JSON nested far too deep",
       {{"status", 200}, {"body", R"({"discordUrl":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}},
       "config response parse failed: JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows are const and leave out the path, so a copy takes it before it is queued.
    json plan = c.answer;
    plan["path"] = "/cms2/desktop/config";
    service->next(plan);
    auto r = get_config(options());
    ASSERT_FALSE(r.has_value());
    if (c.prefix_only) {
      EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
      EXPECT_GT(r.error().size(), std::string_view(c.expected).size()) << "the reader's reason follows the colon";
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
    EXPECT_FALSE(*state.desktop_config.lock()) << "a failed request caches nothing";
  }
}

TEST_F(ServiceRequests, SilentServiceIsASendFailureAfterTheTimeOut) {
  // The service hangs for 5 seconds against a limit of 300 ms, so it is the client's own time-out
  // that ends the call.
  service->next({{"path", "/cms2/desktop/config"}, {"mode", "hang"}, {"seconds", 5}});
  auto r = get_config(options(std::chrono::milliseconds(300)));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("config request failed: ")) << r.error();
}

TEST_F(ServiceRequests, BodyTricklingPastTheTimeOutIsAParseFailure) {
  // The status gets through in time, so the time-out strikes while the body is being read and
  // counts as a parse failure, unlike the silent service above.
  service->next({{"path", "/cms2/desktop/config"}, {"status", 200}, {"mode", "trickle"}, {"interval", 0.2},
                 {"body", "{\"discordUrl\":\"https://a\",\"dashboardUrl\":\"b\"}"}});
  auto r = get_config(options(std::chrono::milliseconds(600)));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("config response parse failed: ")) << r.error();
}

TEST_F(ServiceRequests, NoServiceListeningIsASendFailure) {
  // Loopback port 1 is expected to have no listener, so the connection itself fails, well before
  // the 5 seconds are up.
  auto r = get_config({"http://127.0.0.1:1", std::chrono::seconds(5)});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("config request failed: ")) << r.error();
}

TEST_F(ServiceRequests, UrlIsEndpointThenPathAndBootstrapSendsTheBearerToken) {
  // The token is in memory before the config request too, so the missing Authorization header
  // there shows that get_config does not attach it, not that there was none to send.
  remember("tok-1");
  service->set({{"tokens", {"tok-1"}}});
  ASSERT_TRUE(get_config(options()).has_value());
  ASSERT_TRUE(bootstrap(options()).has_value());
  auto seen = service->log();
  // The lines below index both entries, config first and bootstrap second, so a shorter log has to
  // stop the test here.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/cms2/desktop/config");
  EXPECT_FALSE(seen[0]["headers"].contains("Authorization"));
  EXPECT_EQ(seen[1]["path"], "/cms2/desktop/bootstrap");
  EXPECT_EQ(seen[1]["headers"]["Authorization"], "Bearer tok-1");
}

TEST_F(ServiceRequests, TokenWithALineBreakIsNeverSent) {
  // A carriage return and line feed end an HTTP header line, so this token would add a second
  // header if it were copied as it is.
  remember("tok\r\nX-Injected: 1");
  auto r = bootstrap(options());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("bootstrap request failed: ")) << r.error();
  // A refusal by the service would also be an error but would leave a log entry; the empty log
  // shows that the call stopped before sending.
  EXPECT_TRUE(service->log().empty());
  EXPECT_EQ(logs.text().find("X-Injected"), std::string::npos) << "the token is never logged";
}

}  // namespace
}  // namespace veyrola::testing
