/*
 * Cuts a unit name out of cgroup text and an app id out of a unit name, giving "" where nothing
 * fits.
 */
#include "shell/portal_identity.hpp"

#include <regex>

namespace veyrola::shell {

std::string app_id_of_unit(std::string_view unit) {
  // The portal's own pattern.
  static const std::regex pattern(
      R"(^app-(?:[[:alnum:]]+\-)?(.+?\..+?\..+?)(?:[@\-][[:alnum:]]*)?(?:-autostart)?(?:\.scope|\.service|\.slice)$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(unit.begin(), unit.end(), match, pattern)) return "";
  // The id needs two dots: "app-gnome-org.example.App-12.scope" gives "org.example.App".
  return match[1].str();
}

std::string unit_of_cgroup(std::string_view cgroup) {
  while (!cgroup.empty()) {
    const auto end = cgroup.find('\n');
    std::string_view line = cgroup.substr(0, end);
    cgroup = end == std::string_view::npos ? std::string_view() : cgroup.substr(end + 1);
    // Version 1 hierarchies have other numbers, so their lines are skipped.
    if (!line.starts_with("0::")) continue;
    const auto slash = line.rfind('/');
    // The root path, "0::/", gives "".
    return std::string(slash == std::string_view::npos ? line.substr(3) : line.substr(slash + 1));
  }
  return "";
}

}  // namespace veyrola::shell
