// The session token in a real Secret Service (gnome-keyring on a private D-Bus session) and a
// whole sign-in against the stand-in service, with the test playing the browser.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "../unit/account_fixtures.hpp"
#include "services/http.hpp"
#include "services/session_store.hpp"
#include "services/sign_in.hpp"
#include "shell/gtk/facilities.hpp"

namespace veyrola::testing {
namespace {

using namespace std::chrono_literals;

// What `secret-tool` (another Secret Service client) finds under the item's attributes.
std::optional<std::string> secret_tool_lookup() {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen("secret-tool lookup service com.korvane.veyrola account session_jws 2>/dev/null", "r"), pclose);
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  while (auto n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  int rc = pclose(p.release());
  if (rc != 0) return std::nullopt;
  return out;
}

struct Keyring : ServiceTest {
  std::unique_ptr<shell::CredentialStore> real = shell::gtk::make_credential_store("2.0.9");
  void SetUp() override {
    ServiceTest::SetUp();
    app.credential_store = real.get();
    services::clear_keychain_session(app, "test");
  }
};

TEST_F(Keyring, WholeSignInStoresTheTokenInTheSecretService) {
  std::future<Result<http::Response>> browser;
  app.opener_.on_open = [&](std::string_view url) -> Status {
    browser = follow_in_browser(url);
    return {};
  };
  services::SignInOptions o;
  o.service = options();
  o.callback_wait = 20s;
  auto result = start_login(o);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"sessionSaved":true,"keychainError":null})");
  auto page = browser.get();
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("v2.0.9"), std::string::npos);

  auto token = remembered();
  ASSERT_TRUE(token && token->starts_with("vyr."));
  EXPECT_EQ(services::read_keychain_session(app), token);
  EXPECT_EQ(secret_tool_lookup(), token) << "the item is found by service and account";

  // After a restart (memory empty) the stored token is the session.
  remember(std::nullopt);
  EXPECT_EQ(services::session_token(app, state), *token);
  services::logout(app, state);
  EXPECT_EQ(services::read_keychain_session(app), std::nullopt);
  EXPECT_EQ(services::session_token(app, state), nullptr);
  EXPECT_TRUE(logs.auth_lines() == std::vector<std::string>{"INFO login: session saved to the Secret Service"});
}

TEST_F(Keyring, LimitsAndTombstone) {
  EXPECT_EQ(services::save_keychain_session(app, std::string(2561, 't')), "too_long");
  EXPECT_EQ(services::read_keychain_session(app), std::nullopt) << "nothing was written";
  EXPECT_EQ(services::save_keychain_session(app, std::string(1280, 't')), std::nullopt);
  EXPECT_EQ(services::read_keychain_session(app), std::string(1280, 't'));
  // A second save replaces the item rather than adding one (which would make reads ambiguous).
  EXPECT_EQ(services::save_keychain_session(app, "second"), std::nullopt);
  EXPECT_EQ(services::read_keychain_session(app), "second");
  auto entry = real->entry(services::kCredentialService, services::kCredentialAccount);
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE((*entry)->set_secret("").has_value());
  EXPECT_EQ(services::read_keychain_session(app), "");
  EXPECT_EQ(services::session_token(app, state), nullptr) << "a tombstone is no token";
  EXPECT_EQ(logs.text().find("tttt"), std::string::npos) << "the token is never logged";
}

// Another client may have put the item in a collection other than the default one: a save replaces
// that one item rather than add a twin that would make every later lookup ambiguous.
TEST_F(Keyring, SaveReplacesTheItemInWhicheverCollectionHoldsIt) {
  ASSERT_EQ(std::system("printf elsewhere | secret-tool store --label=x --collection=session "
                        "service com.korvane.veyrola account session_jws"),
            0);
  EXPECT_EQ(services::read_keychain_session(app), "elsewhere");
  EXPECT_EQ(services::save_keychain_session(app, "replaced"), std::nullopt);
  EXPECT_EQ(services::read_keychain_session(app), "replaced") << "one item, not an ambiguous pair";
  EXPECT_EQ(secret_tool_lookup(), "replaced");
}

TEST_F(Keyring, BadNamesAreInvalid) {
  auto entry = real->entry("", "session_jws");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(services::keychain_error_code(entry.error()), "invalid");
}

// Where no Secret Service can be reached, the sign-in still succeeds with a session in memory only,
// and nothing is written anywhere else. The check runs in a child process whose session bus
// address leads nowhere (libsecret keeps its connection for the whole process).
TEST(NoSecretService, SignInKeepsTheSessionInMemoryOnly) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string cmd = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self +
                    "' --gtest_also_run_disabled_tests --gtest_filter='NoSecretServiceChild.*'";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << "the child's checks failed (see its output above)";
}

struct NoSecretServiceChild : Keyring {};

TEST_F(NoSecretServiceChild, DISABLED_Run) {
  std::future<Result<http::Response>> browser;
  app.opener_.on_open = [&](std::string_view url) -> Status {
    browser = follow_in_browser(url);
    return {};
  };
  services::SignInOptions o;
  o.service = options();
  o.callback_wait = 20s;
  auto result = start_login(o);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"sessionSaved":false,"keychainError":"no_access"})");
  auto token = remembered();
  ASSERT_TRUE(token && !token->empty());
  EXPECT_EQ(services::session_token(app, state), *token);
  auto lines = logs.auth_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("WARN test: Secret Service unavailable, nothing to clear: Couldn't access platform secure storage"));
  EXPECT_TRUE(lines[1].starts_with("ERROR Secret Service save failed: Couldn't access platform secure storage")) << lines[1];
  EXPECT_EQ(lines[2], "WARN login: continuing with an in-memory session only (no_access) — the user will sign in again next launch");
  EXPECT_EQ(logs.text().find(*token), std::string::npos) << "the token is never logged";
  if (browser.valid()) browser.wait();
}

}  // namespace
}  // namespace veyrola::testing
