// The session token in memory and in the credential store, its error codes and the two commands.
#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "services/session_store.hpp"

namespace veyrola::testing {
namespace {

using shell::CredentialError;
using K = shell::CredentialErrorKind;

// Two forms are recognised after "Windows ": "error code " with digits gives "code_" and the
// leading digits, so "42abc" stops at 42, and "ERROR_" is kept with the capitals and underscores
// that follow, so "ERROR_NOT_FOUNDlower" stops before the first small letter. Other texts give no
// code.
TEST(WindowsErrorCode, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Windows error code 1312", "code_1312"},
      {"platform failure: Windows error code 1312 (no logon session)", "code_1312"},
      {"Windows error code 42abc", "code_42"},
      {"Windows error code x12", std::nullopt},
      {"Windows error code ", std::nullopt},
      {"Windows ERROR_BAD_USERNAME", "ERROR_BAD_USERNAME"},
      {"Windows ERROR_NO_SUCH_LOGON_SESSION: no session", "ERROR_NO_SUCH_LOGON_SESSION"},
      {"Windows ERROR_NOT_FOUNDlower", "ERROR_NOT_FOUND"},
      {"Windows BAD_THING", std::nullopt},
      {"Windows error_code 5", std::nullopt},
      {"no system name here", std::nullopt},
      {"Windowserror code 5", std::nullopt},
      {"", std::nullopt},
      // The piece ends at the next "Windows ", and only the first piece counts.
      {"Windows Windows error code 7", std::nullopt},
      {"Windows ERROR_Windows ERROR_X", "ERROR_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(services::windows_error_code(c.text), c.expected);
  }
}

// The kind decides the first part, and a code that windows_error_code finds in the third field is
// added after a colon. A D-Bus text there holds no such code, so the kind stands alone.
TEST(KeychainErrorCode, Table) {
  struct Case {
    CredentialError error;
    const char* expected;
  };
  const Case cases[] = {
      {{K::Platform, "d", "Windows error code 1312"}, "platform:code_1312"},
      {{K::Platform, "d", "org.freedesktop.DBus.Error error 3: boom"}, "platform"},
      {{K::NoStorageAccess, "d", "Windows ERROR_NO_SUCH_LOGON_SESSION"}, "no_access:ERROR_NO_SUCH_LOGON_SESSION"},
      {{K::NoStorageAccess, "d", "g-dbus-error-quark error 2: no service"}, "no_access"},
      {{K::NoEntry, "d", {}}, "no_entry"},
      {{K::BadEncoding, "d", {}}, "bad_encoding"},
      {{K::TooLong, "d", {}}, "too_long"},
      {{K::Invalid, "d", {}}, "invalid"},
      {{K::Ambiguous, "d", {}}, "ambiguous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(services::keychain_error_code(c.error), c.expected);
  }
}

// An empty result means accepted. The limit works out at 2560 bytes with two bytes to a UTF-16
// unit: 1280 letters make exactly 2560 and pass, 1281 make 2562 and fail.
TEST(CredentialLimits, SecretSizeIsCountedInUtf16Bytes) {
  EXPECT_FALSE(shell::check_credential_secret(std::string(1280, 'a')));
  EXPECT_EQ(shell::check_credential_secret(std::string(1281, 'a'))->kind, K::TooLong);
  EXPECT_EQ(shell::check_credential_secret(std::string(2561, 'a'))->kind, K::TooLong);
  // "é" is one UTF-16 unit in two UTF-8 bytes; "😀" two units in four bytes.
  std::string accents;
  // These are 1280 units, again 2560 bytes in UTF-16, so the text sits exactly on the limit.
  for (int i = 0; i < 1280; ++i) accents += "\xC3\xA9";
  EXPECT_FALSE(shell::check_credential_secret(accents));
  std::string emoji;
  // 641 emoji are 1282 units or 2564 bytes, which is over the limit although there are far fewer
  // than 1280 characters.
  for (int i = 0; i < 641; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(shell::check_credential_secret(emoji));
  EXPECT_EQ(shell::check_credential_names("", "a")->kind, K::Invalid);
}

using SessionStore = AccountTest;

// Success is std::nullopt and failure is the short code from keychain_error_code. The refused
// token must leave "old" readable, or a failed save would also lose the session that was there
// before.
TEST_F(SessionStore, SaveTooLongTokenGivesTooLongAndKeepsTheOldEntry) {
  store("old");
  EXPECT_EQ(services::save_keychain_session(app, std::string(2561, 't')), "too_long");
  EXPECT_EQ(stored(), "old");
  EXPECT_EQ(services::save_keychain_session(app, std::string(1280, 't')), std::nullopt);
  EXPECT_EQ(stored(), std::string(1280, 't'));
  auto lines = logs.auth_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR Secret Service save failed: ")) << lines[0];
  // Both tokens are long runs of t, so five in a row would show up even if just a fragment of one
  // had been logged.
  EXPECT_EQ(logs.text().find("ttttt"), std::string::npos) << "the token is never logged";
}

// An empty text counts as no token in both places: "" in memory falls through to the store, and ""
// in the store gives JSON null. With "M" in memory and "S" in the store, memory wins.
TEST_F(SessionStore, SessionTokenPrefersMemoryThenStoreAndSkipsEmptyTexts) {
  struct Case {
    const char* what;
    std::optional<std::string> memory;
    std::optional<std::string> stored;
    shell::Json expected;
  };
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, nullptr},
      {"memory empty text, store a token", "", "S", "S"},
      {"memory and store differ", "M", "S", "M"},
      {"store holds a tombstone", std::nullopt, "", nullptr},
      {"memory only", "M", std::nullopt, "M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so the fake keyring is emptied first. Otherwise the second row
    // would find two "get" entries, and "memory only" would still hold the tombstone of the row
    // before it.
    app.keyring.items.clear();
    app.keyring.operations.clear();
    if (c.stored) store(*c.stored);
    remember(c.memory);
    EXPECT_EQ(services::session_token(app, state), c.expected);
    EXPECT_EQ(app.keyring.operations, std::vector<std::string>{"get"}) << "the store is read on every call";
  }
  EXPECT_TRUE(logs.auth_lines().empty()) << "a missing entry is no failure";
}

// The store can fail at reading an entry or already at opening, and both end in the same warning
// with a different reason. The result then rests on memory alone: "M" the first time, null the
// second.
TEST_F(SessionStore, FailingStoreReadLogsAWarningAndMemoryStillAnswers) {
  app.keyring.read_error = CredentialError{K::Platform, "Platform secure storage failure: bus gone", {}};
  remember("M");
  EXPECT_EQ(services::session_token(app, state), "M");
  // The read error is taken away so that the second warning can come from the failing open alone.
  app.keyring.read_error.reset();
  app.keyring.open_error = CredentialError{K::NoStorageAccess, "Couldn't access platform secure storage: no service", {}};
  remember(std::nullopt);
  EXPECT_EQ(services::session_token(app, state), nullptr);
  EXPECT_EQ(logs.auth_lines(), (std::vector<std::string>{
                                   "WARN Secret Service read failed, falling back to the in-memory session: Platform secure storage failure: bus gone",
                                   "WARN Secret Service read failed, falling back to the in-memory session: Couldn't access platform secure storage: no service",
                               }));
}

// A poisoned session lock is treated as holding no token, not as an error, so the callers go on
// with the store.
TEST_F(SessionStore, PoisonedSessionReadsAsNoneAndWritesAreSkipped) {
  remember("M");
  poison(state.session_jws);
  EXPECT_EQ(services::memory_session(state), std::nullopt);
  // This write is dropped: the token read below is "S" from the store, neither the old "M" nor
  // this "N".
  services::set_memory_session(state, "N");
  store("S");
  EXPECT_EQ(services::session_token(app, state), "S");
  services::logout(app, state);
  EXPECT_EQ(stored(), std::nullopt) << "logout still clears the store";
}

// The counter rises on each logout, even when there is nothing left to clear, so it goes to 1 and
// then 2. The second call finds no entry to delete, and that is not logged as a failure.
TEST_F(SessionStore, LogoutBumpsTheCounterClearsBothAndTwiceLogsNothing) {
  remember("M");
  store("S");
  services::logout(app, state);
  EXPECT_EQ(state.login_generation.load(), 1u);
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  services::logout(app, state);
  EXPECT_EQ(state.login_generation.load(), 2u);
  EXPECT_TRUE(logs.auth_lines().empty());
}

// Clearing the web data is one step of logout whose failure must not stop the others: in the
// second round it fails, yet the token still leaves both memory and the store.
TEST_F(SessionStore, LogoutDropsTheWebPagesDataAndSignsOutWhenThatFails) {
  remember("M");
  services::logout(app, state);
  EXPECT_EQ(app.web_data_clears, 1);
  remember("M");
  store("S");
  app.clear_web_data_error = "the network process is gone";
  services::logout(app, state);
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  // The exact list also shows that the first, successful logout wrote no line.
  EXPECT_EQ(logs.auth_lines(), std::vector<std::string>{
                                   "WARN logout: the web pages' data could not be cleared: the network process is gone"});
}

// When the entry cannot be deleted, an empty secret replaces it. session_token skips empty texts,
// so the old token cannot come back at the next read.
TEST_F(SessionStore, ClearFallsBackToATombstoneThatReadsAsNoToken) {
  store("S");
  app.keyring.delete_error = CredentialError{K::Platform, "Platform secure storage failure: denied", {}};
  services::logout(app, state);
  EXPECT_EQ(stored(), "") << "an empty secret is written in place of the token";
  EXPECT_EQ(services::session_token(app, state), nullptr);
  EXPECT_EQ(logs.auth_lines(), std::vector<std::string>{
                                   "WARN logout: Secret Service delete failed (Platform secure storage failure: denied); overwriting with an empty tombstone"});
}

// The second argument becomes the prefix of the log lines. A store that does not open ends the
// call after one warning; a store that opens gets the delete and then the tombstone, and when both
// fail the token stays where it was and the last line is an error.
TEST_F(SessionStore, ClearLogLinesWhenTheStoreIsUnavailableOrTheTombstoneFails) {
  app.keyring.open_error = CredentialError{K::NoStorageAccess, "no secret service", {}};
  services::clear_keychain_session(app, "login");
  app.keyring.open_error.reset();
  store("S");
  app.keyring.delete_error = CredentialError{K::Platform, "denied", {}};
  app.keyring.write_error = CredentialError{K::Platform, "read-only", {}};
  services::clear_keychain_session(app, "logout");
  EXPECT_EQ(stored(), "S");
  EXPECT_EQ(logs.auth_lines(), (std::vector<std::string>{
                                   "WARN login: Secret Service unavailable, nothing to clear: no secret service",
                                   "WARN logout: Secret Service delete failed (denied); overwriting with an empty tombstone",
                                   "ERROR logout: Secret Service tombstone also failed: read-only",
                               }));
}

}  // namespace
}  // namespace veyrola::testing
