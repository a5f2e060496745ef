#pragma once
// The desktop's credential store (the Secret Service on Linux): one secret per (service, account)
// item. Errors come in seven kinds so that callers can turn them into short codes.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veyrola::shell {

enum class CredentialErrorKind { Platform, NoStorageAccess, NoEntry, BadEncoding, TooLong, Invalid, Ambiguous };

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::Platform;
  std::string description;  // the store's own description, for log lines (never holds a secret)
  std::string os_error;     // the underlying system error's text, for the two system kinds
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// One item of the store, as opened for a service and an account.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialResult<std::string> get_secret() = 0;
  // Creates the item or replaces its secret.
  virtual CredentialResult<void> set_secret(std::string_view secret) = 0;
  virtual CredentialResult<void> delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) = 0;
};

// The limits every backend keeps, the same as the system credential stores of other desktops:
// names must be non-empty and at most 32,767 / 513 characters, and a secret at most 2,560 bytes
// in UTF-16.
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;
std::optional<CredentialError> check_credential_names(std::string_view service, std::string_view account);
std::optional<CredentialError> check_credential_secret(std::string_view secret);
// The number of UTF-16 code units of a UTF-8 text (a malformed byte counts as one unit).
std::size_t utf16_units(std::string_view utf8);

}  // namespace veyrola::shell
