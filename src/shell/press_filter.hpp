#pragma once
// In a Wayland session one press of a global shortcut may reach the program along two roads: the
// X11 key grab (while an XWayland window has the focus) and the desktop's shortcut portal. Each
// press must act once, so the second telling of a press is recognised and dropped here.
#include <chrono>
#include <map>
#include <string>

namespace veyrola::shell {

enum class PressRoute { KeyGrab, Portal };

class OncePerPress {
 public:
  using Clock = std::chrono::steady_clock;
  // Far longer than the two roads lie apart (a few milliseconds), far shorter than a person
  // pressing the same key twice on purpose.
  static constexpr std::chrono::milliseconds kSamePress{250};

  // Whether this press acts: not when the other road told of a press of the same shortcut less
  // than kSamePress before, nor when the portal tells again of a key it has not seen go up.
  bool pressed(const std::string& shortcut, PressRoute route, Clock::time_point at);
  // The key went up, as `route` tells it.
  void released(const std::string& shortcut, PressRoute route);
  // The set of shortcuts was replaced.
  void forget() { seen_.clear(); }

 private:
  struct Seen {
    PressRoute route = PressRoute::KeyGrab;  // the road of the latest press that acted
    Clock::time_point at;
    bool portal_down = false;  // pressed by the portal's word and not released since
  };
  std::map<std::string, Seen> seen_;
};

}  // namespace veyrola::shell
