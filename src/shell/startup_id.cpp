#include "shell/startup_id.hpp"

#include <charconv>

namespace veyrola::shell {
namespace {
constexpr std::string_view kTimeMark = "_TIME";
constexpr std::size_t kMaxLength = 256;
}  // namespace

std::uint32_t startup_id_time(std::string_view id) {
  const auto mark = id.rfind(kTimeMark);
  if (mark == std::string_view::npos) return 0;
  const char* first = id.data() + mark + kTimeMark.size();
  const char* last = id.data() + id.size();
  std::uint32_t time = 0;
  auto [end, error] = std::from_chars(first, last, time);
  // Only digits to the end: a sign, a blank or a number past 32 bits is no X server time.
  if (error != std::errc() || end != last) return 0;
  return time;
}

std::string startup_id_for_time(std::uint32_t time) { return std::string(kTimeMark) + std::to_string(time); }

bool startup_id_names_a_start(std::string_view id) { return !id.starts_with(kTimeMark); }

bool startup_id_is_valid(std::string_view id) {
  if (id.empty() || id.size() > kMaxLength) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace veyrola::shell
