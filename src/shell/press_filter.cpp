#include "shell/press_filter.hpp"

namespace veyrola::shell {

bool OncePerPress::pressed(const std::string& shortcut, PressRoute route, Clock::time_point at) {
  auto [it, first] = seen_.try_emplace(shortcut);
  Seen& s = it->second;
  if (route == PressRoute::Portal) {
    // A held key the desktop tells of again (its auto-repeat) is the same press.
    if (s.portal_down) return false;
    s.portal_down = true;
  }
  if (!first && s.route != route && at - s.at < kSamePress) return false;
  s.route = route;
  s.at = at;
  return true;
}

void OncePerPress::released(const std::string& shortcut, PressRoute route) {
  if (route != PressRoute::Portal) return;
  if (auto it = seen_.find(shortcut); it != seen_.end()) it->second.portal_down = false;
}

}  // namespace veyrola::shell
