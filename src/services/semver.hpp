#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace veyrola::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored for precedence
};

// A leading "v" is accepted, as release tags often carry one.
Result<Version> parse(std::string_view text);
// Precedence: build metadata does not count; a pre-release ranks below its release.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace veyrola::semver
