/*
 * Turns version text into numbers and identifiers, and ranks two such results by semantic-version
 * precedence. The parser peels the text from the right: first the build part, then the
 * pre-release, until three numbers must remain. The comparison uses the parser's own numeric test,
 * so an identifier counts as a number under the same rule that admitted it.
 */
#include "services/semver.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace veyrola::semver {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}
// Keeps empty parts, so `1..3` gives three parts and the empty middle one then fails the callers'
// checks.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}
// Refuses leading zeros (`0` passes, `01` does not) and a value beyond 64 bits, which from_chars
// reports as an error instead of wrapping.
bool numeric(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<Version> parse(std::string_view text) {
  const std::string original(text);
  auto bad = [&] { return fail(fmt::format("`{}` is not a semantic version", original)); };
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // Cut off before the dash is looked for, since a build part may hold one: `1.0.0+a-b` has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (!identifier_chars(id)) return bad();
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      std::uint64_t n;
      if (!identifier_chars(id) || (all_digits(id) && !numeric(id, n))) return bad();
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3 || !numeric(core[0], v.major) || !numeric(core[1], v.minor) || !numeric(core[2], v.patch))
    return bad();
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above every pre-release of the same version.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto &x = a.pre_release[i], &y = b.pre_release[i];
    std::uint64_t nx, ny;
    bool xn = numeric(x, nx), yn = numeric(y, ny);
    if (xn && yn) {
      if (auto c = nx <=> ny; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers rank lower
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With the shared identifiers equal, the longer list ranks higher: `1.0.0-alpha` is below
  // `1.0.0-alpha.1`.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace veyrola::semver
