// The per-user bootstrap: its strict reader, the token it sends, the refreshed token and the
// generation check against sign-ins and logouts.
#include <future>

#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "services/bootstrap.hpp"
#include "services/session_store.hpp"

namespace veyrola::testing {
namespace {

using nlohmann::json;
using services::BootstrapInfo;

// An object may list its members in any order and carry unknown ones, even repeated. An array is
// read by position, with four required texts and up to three optional ones. `sessionSaved` is
// skipped on reading: the second body says true, yet the expected value stays unset.
TEST(BootstrapReader, AcceptedForms) {
  struct Case {
    const char* body;
    BootstrapInfo expected;
  };
  const Case cases[] = {
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u"})", {"o", "z", "n", "u", "", "", "", {}}},
      {R"({"userId":"u","refreshedJws":"r","picture":"p","internalUserId":"i","displayName":"n","zorbelUrl":"z","overlayUrl":"o","sessionSaved":true,"x":[1],"x":null})",
       {"o", "z", "n", "u", "i", "p", "r", {}}},
      {R"(["o","z","n","u"])", {"o", "z", "n", "u", "", "", "", {}}},
      {R"(["o","z","n","u","i","p","r"])", {"o", "z", "n", "u", "i", "p", "r", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = services::deserialize_bootstrap_info(c.body);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// Being optional means a member may be left out, not that it may be null or of another type. Known
// members may appear once only, and nothing may follow the value.
TEST(BootstrapReader, RejectedForms) {
  struct Case {
    const char* body;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"zorbelUrl":"z","displayName":"n"})", "missing field `overlayUrl`"},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n"})", "missing field `userId`"},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","picture":null})", ""},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":7})", ""},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","refreshedJws":{}})", ""},
      {R"({"overlayUrl":"o","overlayUrl":"p","zorbelUrl":"z","displayName":"n","userId":"u"})", "duplicate field `overlayUrl`"},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","picture":"a","picture":"b"})", "duplicate field `picture`"},
      {R"(["o","z","n"])", "struct BootstrapInfo with 7 elements"},
      {R"(["o","z","n","u","i","p","r","x"])", "struct BootstrapInfo with 7 elements"},
      {R"(["o","z","n",null])", ""},
      {"42", "struct BootstrapInfo"},
      {R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u"}{})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = services::deserialize_bootstrap_info(c.body);
    ASSERT_FALSE(r.has_value());
    // An empty reason is found in any text, so those cases check only that the body is refused.
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
}

// Members that are empty are still written, and an unset `session_saved` becomes null, so the
// three outcomes null, true and false stay distinct for the receiver.
TEST(BootstrapWriter, EightMembersInOrder) {
  BootstrapInfo b{"o", "z", "n", "u", "", "", "", {}};
  EXPECT_EQ(services::serialize_bootstrap_info(b),
            R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","internalUserId":"","picture":"","refreshedJws":"","sessionSaved":null})");
  b.refreshed_jws = "r";
  b.session_saved = false;
  EXPECT_EQ(services::serialize_bootstrap_info(b),
            R"({"overlayUrl":"o","zorbelUrl":"z","displayName":"n","userId":"u","internalUserId":"","picture":"","refreshedJws":"r","sessionSaved":false})");
}

// The smallest answer the reader accepts: the four required members and no optional one.
const json kRecord = {{"overlayUrl", "http://o/"}, {"zorbelUrl", "z"}, {"displayName", "N"}, {"userId", "1"}};

struct Bootstrap : ServiceTest {
  std::string sent_token() {
    auto seen = service->log();
    if (seen.empty()) return "<none>";
    return seen.back()["headers"]["Authorization"];
  }
};

// A non-empty token in memory wins over the stored one; an empty text in memory counts as no
// token.
TEST_F(Bootstrap, TokenChoice) {
  struct Case {
    const char* what;
    std::optional<std::string> memory, stored;
    const char* sent;
  };
  const Case cases[] = {
      {"memory empty, store holds one", std::nullopt, "S", "Bearer S"},
      {"memory and store differ", "M", "S", "Bearer M"},
      {"memory empty text, store holds one", "", "S", "Bearer S"},
  };
  // The service has to accept both tokens, otherwise a wrong choice would show up as a refused
  // request and not as a wrong header.
  service->set({{"bootstrap", kRecord}, {"tokens", {"S", "M"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Items and the operation list are reset together, so neither a stored token nor a recorded
    // read leaks into the next case.
    app.keyring.items.clear();
    app.keyring.operations.clear();
    remember(c.memory);
    if (c.stored) store(*c.stored);
    auto r = bootstrap(options());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(sent_token(), c.sent);
    // One read is expected even where the memory token is the one used: the store is consulted in
    // each case.
    EXPECT_EQ(app.keyring.operations, std::vector<std::string>{"get"}) << "the store is read, not written";
    EXPECT_EQ(remembered(), c.memory) << "a stored token is not copied into memory";
    // Null says that there was no refreshed token to save, as opposed to a save that failed.
    EXPECT_EQ((*r)["sessionSaved"], nullptr);
  }
}

// Empty texts in memory and in the store are treated like missing ones, and the call ends before
// any request is made.
TEST_F(Bootstrap, NoSessionAnywhereMakesNoRequest) {
  remember("");
  store("");
  auto r = bootstrap(options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "not logged in");
  EXPECT_TRUE(service->log().empty());
  EXPECT_EQ(logs.auth_lines(), std::vector<std::string>{
                                   "WARN bootstrap: no session available (Secret Service empty or unreadable, nothing in memory)"});
}

// A store that cannot be read costs a warning, not the call, as long as memory holds a token.
TEST_F(Bootstrap, FailingStoreReadStillSendsTheMemoryToken) {
  app.keyring.read_error = shell::CredentialError{shell::CredentialErrorKind::Platform, "locked out", {}};
  remember("M");
  service->set({{"tokens", {"M"}}});
  ASSERT_TRUE(bootstrap(options()).has_value());
  EXPECT_EQ(sent_token(), "Bearer M");
  EXPECT_EQ(logs.auth_lines(), std::vector<std::string>{
                                   "WARN Secret Service read failed, falling back to the in-memory session: locked out"});
}

TEST_F(Bootstrap, AnswerWithoutOptionalsHasEmptyTextsAndNullSessionSaved) {
  remember("M");
  json answer = kRecord;
  // Whether the session was saved is decided on this side, so a value claimed by the service must
  // not reach the caller.
  answer["sessionSaved"] = true;
  service->next({{"path", "/cms2/desktop/bootstrap"}, {"json", answer}});
  auto r = bootstrap(options());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"overlayUrl":"http://o/","zorbelUrl":"z","displayName":"N","userId":"1","internalUserId":"","picture":"","refreshedJws":"","sessionSaved":null})");
}

// The service answers with a token of its own choosing, so the test takes it from the result and
// then expects the same text in memory and in the store, replacing "old".
TEST_F(Bootstrap, RefreshedTokenIsStoredAndReported) {
  remember("M");
  store("old");
  service->set({{"tokens", {"M"}}, {"refresh", true}});
  auto r = bootstrap(options());
  ASSERT_TRUE(r.has_value()) << r.error();
  std::string fresh = (*r)["refreshedJws"];
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ((*r)["sessionSaved"], true);
  EXPECT_EQ(remembered(), fresh);
  EXPECT_EQ(stored(), fresh);
}

TEST_F(Bootstrap, RefreshedTokenTheStoreRefusesStaysInMemoryOnly) {
  remember("M");
  store("old");
  json answer = kRecord;
  // The length is what makes the store refuse this token; the answer is otherwise well formed.
  answer["refreshedJws"] = std::string(1281, 'r');
  service->next({{"path", "/cms2/desktop/bootstrap"}, {"json", answer}});
  auto r = bootstrap(options());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["sessionSaved"], false);
  // The failed save does not undo the change in memory. The new token serves the running program
  // while the store still holds the old one, and `sessionSaved` false tells the caller so.
  EXPECT_EQ(remembered(), std::string(1281, 'r'));
  EXPECT_EQ(stored(), "old");
  auto lines = logs.auth_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR Secret Service save failed: "));
}

TEST_F(Bootstrap, FailedRequestsAreLoggedAndChangeNothing) {
  struct Case {
    json answer;
    const char* expected;  // beginning of the error text
  };
  const Case cases[] = {
      // An error answer may echo the token sent or carry a new one: the status alone is told.
      {{{"status", 401}, {"body", "expired; refreshedJws vyr.leaked.token"}}, "bootstrap returned 401 Unauthorized"},
      {{{"json", {{"overlayUrl", "o"}, {"zorbelUrl", "z"}, {"displayName", "n"}, {"userId", "u"}, {"picture", nullptr}}}},
       "bootstrap response parse failed: "},
      {{{"json", {{"zorbelUrl", "z"}, {"displayName", "n"}, {"userId", "u"}, {"refreshedJws", "NEW"}}}},
       "bootstrap response parse failed: "},
  };
  // Different values in memory and store let the checks at the end of each case show that neither
  // was overwritten.
  remember("M");
  store("S");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    json plan = c.answer;
    plan["path"] = "/cms2/desktop/bootstrap";
    // The plan applies to the next matching request only, so each case queues its own.
    service->next(plan);
    auto r = bootstrap(options());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    // The log line is the returned error behind a fixed prefix, so whatever is kept out of the
    // error stays out of the log too.
    EXPECT_EQ(logs.auth_lines().back(), "ERROR bootstrap failed: " + r.error());
    EXPECT_EQ(logs.text().find("vyr.leaked"), std::string::npos) << logs.text();
    // The third case carries a refreshed token in an answer that lacks `overlayUrl`. The whole
    // answer has to parse before any part of it is used, so "NEW" is not kept.
    EXPECT_EQ(remembered(), "M");
    EXPECT_EQ(stored(), "S");
  }
}

// A logout while the answer is outstanding makes that answer stale. Storing its refreshed token
// would sign the user in again.
TEST_F(Bootstrap, LogoutDuringTheRequestDiscardsTheAnswer) {
  remember("M");
  service->set({{"tokens", {"M"}}, {"refresh", true}});
  service->next({{"path", "/cms2/desktop/bootstrap"}, {"mode", "hold"}});
  // The call blocks until the service answers, so it needs a thread of its own while the test logs
  // out.
  auto pending = std::async(std::launch::async, [&] { return bootstrap(options()); });
  // The logout must come after the request has gone out; any earlier and the call would find no
  // session and never reach the check under test.
  ASSERT_TRUE(service->wait_for_request("/cms2/desktop/bootstrap"));
  services::logout(app, state);
  service->release("/cms2/desktop/bootstrap");
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "bootstrap superseded by a newer sign-in");
  EXPECT_EQ(remembered(), std::nullopt) << "the refreshed token in the answer is not stored";
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(logs.auth_lines().back(), "INFO bootstrap: superseded by a newer sign-in/logout — discarding its result");
}

}  // namespace
}  // namespace veyrola::testing
