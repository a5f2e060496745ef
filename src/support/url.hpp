#pragma once
// A URL parser following the WHATWG URL Standard's basic parser for absolute URLs (no base URL):
// any scheme; special-scheme hosts as domains (IDNA through libidn2), IPv4 and IPv6 addresses;
// opaque hosts and paths for other schemes; percent-encoding and path normalisation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace veyrola::url {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: a domain, "1.2.3.4", "[::1]", an opaque host or ""
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
};

// Fails with a short reason; callers that show an error use their own text.
Result<Url> parse(std::string_view input);

// `text` without the user part of the URL or proxy address in it ("https://user:secret@host/" →
// "https://host/"): what every log line and error text shows of an address from outside, which
// may carry a password. Everything from the scheme to the last "@" goes, since a password may
// hold "/", "?" or "#" unencoded (an "@" further on only shortens what is shown). The scheme is
// optional, as in a proxy address.
std::string without_credentials(std::string_view text);

// Host parser, exposed for tests: `opaque` for hosts of non-special schemes.
Result<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace veyrola::url
