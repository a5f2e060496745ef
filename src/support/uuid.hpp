#pragma once
#include <string>
#include <string_view>

namespace veyrola {
// A random UUID version 4, 36 lower-case characters in the hyphenated 8-4-4-4-12 form.
std::string random_uuid_v4();
// Standard base64 with padding / base64url without padding.
std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// SHA-256 digest (32 raw bytes).
std::string sha256(std::string_view bytes);
}  // namespace veyrola
