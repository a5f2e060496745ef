// The remote configuration: its strict reader, its writer and the cache of `get_config`.
#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "services/desktop_config.hpp"

namespace veyrola::testing {
namespace {

using nlohmann::json;

// Written without white space and in the writer's member order, because one test compares the
// serialized result with this text directly.
constexpr const char* kFull =
    R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","noticeText":"n","featureFlags":{"analytics_enabled":false}})";

// Unknown members are ignored even when repeated, and white space around the value is allowed.
// `noticeText` may be null or absent with the same result. A flag named twice keeps its last
// value: "x" goes from true to false.
TEST(DesktopConfigReader, AcceptedForms) {
  struct Case {
    const char* body;
    app::DesktopConfig expected;
  };
  const Case cases[] = {
      {kFull, {"d", "b", "s", "m", "n", {{"analytics_enabled", false}}}},
      {R"( {"featureFlags":{},"mixpanelToken":"","supportUrl":"s","dashboardUrl":"b","discordUrl":"d","version":3} )",
       {"d", "b", "s", "", std::nullopt, {}}},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","noticeText":null,"featureFlags":{"x":true,"x":false}})",
       {"d", "b", "s", "m", std::nullopt, {{"x", false}}}},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{},"other":1,"other":2})",
       {"d", "b", "s", "m", std::nullopt, {}}},
      {R"(["d","b","s","m",null,{"f":true}])", {"d", "b", "s", "m", std::nullopt, {{"f", true}}}},
      {R"(["d","b","s","m","n",{}])", {"d", "b", "s", "m", "n", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = services::deserialize_desktop_config(c.body);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// A repeated member is an error for the record itself, though not inside `featureFlags`. Flags
// must be real booleans, so 1 and "true" are refused. An array needs exactly six elements, with
// null holding the place of an absent notice.
TEST(DesktopConfigReader, RejectedForms) {
  struct Case {
    const char* body;
    const char* reason;  // part of the reader's message, or "" when any message will do
  };
  // Missing members are reported in declared order: the first body lacks both `discordUrl` and
  // `supportUrl`, and the message names the former.
  const Case cases[] = {
      {R"({"dashboardUrl":"b","mixpanelToken":"m","featureFlags":{}})", "missing field `discordUrl`"},
      {R"({"discordUrl":"d","dashboardUrl":"b","mixpanelToken":"m"})", "missing field `supportUrl`"},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m"})", "missing field `featureFlags`"},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":null})", ""},
      {R"({"discordUrl":"d","discordUrl":"e","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{}})",
       "duplicate field `discordUrl`"},
      {R"({"discordUrl":null,"dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{}})", ""},
      {R"({"discordUrl":"d","dashboardUrl":5,"supportUrl":"s","mixpanelToken":"m","featureFlags":{}})", ""},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","noticeText":false,"featureFlags":{}})", ""},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{"a":1}})", ""},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{"a":"true"}})", ""},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":[]})", ""},
      {R"(["d","b","s","m",null])", "struct DesktopConfig with 6 elements"},
      {R"(["d","b","s","m",null,{},1])", "struct DesktopConfig with 6 elements"},
      {R"("d")", "struct DesktopConfig"},
      {R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","featureFlags":{}} x)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = services::deserialize_desktop_config(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
}

// An absent notice is written as null and an empty flag set as {}, so the output has the same six
// members whatever the values are.
TEST(DesktopConfigWriter, SixMembersInOrderWithoutWhiteSpace) {
  app::DesktopConfig c{"d", "b", "s", "m", std::nullopt, {{"a", true}}};
  EXPECT_EQ(services::serialize_desktop_config(c),
            R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","noticeText":null,"featureFlags":{"a":true}})");
  c.notice_text = "hi";
  c.feature_flags.clear();
  EXPECT_EQ(services::serialize_desktop_config(c),
            R"({"discordUrl":"d","dashboardUrl":"b","supportUrl":"s","mixpanelToken":"m","noticeText":"hi","featureFlags":{}})");
}

using GetConfig = ServiceTest;

TEST_F(GetConfig, FirstCallAsksThenTheCacheAnswers) {
  service->set({{"config", json::parse(kFull)}});
  auto first = get_config(options());
  ASSERT_TRUE(first.has_value()) << first.error();
  // The text comparison covers member order as well as values.
  EXPECT_EQ(first->dump(), kFull);
  // The service now offers a record that the reader would refuse for its missing members. A second
  // request would therefore fail the call, not just return other data.
  service->set({{"config", {{"discordUrl", "changed"}}}});
  auto second = get_config(options());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(service->log().size(), 1u) << "the second call makes no request";
}

// A failed request leaves the cache empty instead of storing the failure, so the next call can
// recover by itself.
TEST_F(GetConfig, FailureCachesNothingAndTheNextCallAsksAgain) {
  // Applies to one request; the second call gets the service's normal answer.
  service->next({{"path", "/cms2/desktop/config"}, {"status", 503}, {"body", "later"}});
  auto first = get_config(options());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "config returned 503 Service Unavailable");
  auto second = get_config(options());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(service->log().size(), 2u);
  // The guard gives access to an optional, which holds a value only after a successful fetch.
  EXPECT_TRUE(*state.desktop_config.lock());
}

// The cache is looked at before the network, and a poisoned one ends the call there. It is not
// treated as an empty cache, which would lead to a request.
TEST_F(GetConfig, PoisonedCacheFailsWithoutARequest) {
  poison(state.desktop_config);
  auto r = get_config(options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(service->log().empty());
}

}  // namespace
}  // namespace veyrola::testing
