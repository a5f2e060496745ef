/*
 * Tests credential names and secrets against size limits counted in UTF-16, with utf16_units
 * measuring the UTF-8 input. The checks return nullopt for acceptable input and otherwise the
 * first failure found.
 */
#include "shell/credentials.hpp"

#include <fmt/format.h>

namespace veyrola::shell {

namespace {
// 32,767 less the dot and the longest account leaves 32,253 units.
constexpr std::size_t kMaxServiceChars = 32767 - 1 - 513;  // target "account.service" fits in 32,767
constexpr std::size_t kMaxAccountChars = 513;
}  // namespace

std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length; a stray or cut-off byte counts as one unit. Four-byte
    // sequences need a surrogate pair, so "é€😀" has 1 + 1 + 2 = 4 units.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::optional<CredentialError> check_credential_names(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty())
    return CredentialError{CredentialErrorKind::Invalid, "Couldn't create entry: the service and the account must not be empty", {}};
  if (utf16_units(service) > kMaxServiceChars)
    return CredentialError{CredentialErrorKind::TooLong,
                           fmt::format("Attribute 'service' is longer than platform limit of {} chars", kMaxServiceChars), {}};
  if (utf16_units(account) > kMaxAccountChars)
    return CredentialError{CredentialErrorKind::TooLong,
                           fmt::format("Attribute 'account' is longer than platform limit of {} chars", kMaxAccountChars), {}};
  return std::nullopt;
}

std::optional<CredentialError> check_credential_secret(std::string_view secret) {
  // Two bytes a unit: 1,280 units pass, 1,281 do not.
  if (utf16_units(secret) * 2 > kMaxSecretUtf16Bytes)
    return CredentialError{CredentialErrorKind::TooLong,
                           fmt::format("Attribute 'password' is longer than platform limit of {} chars", kMaxSecretUtf16Bytes), {}};
  return std::nullopt;
}

}  // namespace veyrola::shell
