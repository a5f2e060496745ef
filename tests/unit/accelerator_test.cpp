#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/press_filter.hpp"

namespace veyrola::shell {
namespace {

struct Good {
  const char* text;
  std::uint8_t modifiers;
  const char* keysym;
};

TEST(Accelerator, ParsesKeysAndModifierAliases) {
  const Good cases[] = {
      {"F9", 0, "F9"},
      {"f11", 0, "F11"},
      {"F1", 0, "F1"},
      {"F24", 0, "F24"},
      {"Control+Alt+ArrowUp", kControl | kAlt, "Up"},
      {"Control+Alt+ArrowDown", kControl | kAlt, "Down"},
      {"ctrl+arrowleft", kControl, "Left"},
      {"Shift+ArrowRight", kShift, "Right"},
      {"Super+K", kSuper, "k"},
      {"k", 0, "k"},
      {"7", 0, "7"},
      {"Control+Alt+Shift+Super+Z", kControl | kAlt | kShift | kSuper, "z"},
      {"CommandOrControl+Q", kControl, "q"},
      {"CmdOrCtrl+1", kControl, "1"},
      {"Cmd+F2", kSuper, "F2"},
      {"Command+A", kSuper, "a"},
      {"Meta+A", kSuper, "a"},
      {"Option+B", kAlt, "b"},
      {"SHIFT+CONTROL+space", kShift | kControl, "space"},
      {"Alt+PageUp", kAlt, "Prior"},
      {"Control + Enter", kControl, "Return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->keysym, c.keysym);
  }
}

TEST(Accelerator, RejectsWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid accelerator ``: empty part"},
      {"none", "invalid accelerator `none`: unknown key or modifier `none`"},
      {"Control+", "invalid accelerator `Control+`: empty part"},
      {"+F9", "invalid accelerator `+F9`: empty part"},
      {"Control+Alt", "invalid accelerator `Control+Alt`: no key after the modifiers"},
      {"F9+Control", "invalid accelerator `F9+Control`: `Control` follows the key `F9`; modifiers come first and there is one key"},
      {"A+B", "invalid accelerator `A+B`: `B` follows the key `A`; modifiers come first and there is one key"},
      {"F0", "invalid accelerator `F0`: unknown key or modifier `F0`"},
      {"F25", "invalid accelerator `F25`: unknown key or modifier `F25`"},
      {"F09", "invalid accelerator `F09`: unknown key or modifier `F09`"},
      {"Hyper+K", "invalid accelerator `Hyper+K`: unknown key or modifier `Hyper`"},
      {"Control+é", "invalid accelerator `Control+é`: unknown key or modifier `é`"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
}

// The program's texts as the shortcut portal's triggers (modifiers in the portal's own order
// whatever order they were written in, then the key's keysym name) and as KDE's key codes.
TEST(Accelerator, WritesThePortalsTrigger) {
  struct Case {
    const char* text;
    const char* trigger;
    int qt;  // KDE's code for it
  };
  const Case cases[] = {
      {"F9", "F9", 0x01000038},
      {"f8", "F8", 0x01000037},
      {"F24", "F24", 0x01000047},
      {"Control+Shift+ArrowUp", "CTRL+SHIFT+Up", 0x07000013},
      {"Control+Alt+ArrowDown", "CTRL+ALT+Down", 0x0d000015},
      {"Shift+Control+ArrowDown", "CTRL+SHIFT+Down", 0x07000015},
      {"Super+Alt+K", "ALT+LOGO+k", 0x1800004b},
      {"Control+Alt+Shift+Super+Z", "CTRL+ALT+SHIFT+LOGO+z", 0x1e00005a},
      {"CmdOrCtrl+PageUp", "CTRL+Prior", 0x05000016},
      {"Alt+Space", "ALT+space", 0x08000020},
      {"Shift+Backquote", "SHIFT+grave", 0x02000060},
      {"Control+Enter", "CTRL+Return", 0x05000004},
      {"7", "7", 0x37},
  };
  for (const auto& [text, trigger, qt] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(portal_trigger(*parsed), trigger);
    EXPECT_EQ(qt_key_code(*parsed), qt);
  }
}

// A press told along both roads (the X11 grab and the portal) acts once; presses a person makes
// act each time, whichever road brings them.
TEST(OncePerPress, ActsOncePerPress) {
  using namespace std::chrono_literals;
  constexpr auto G = PressRoute::KeyGrab;
  constexpr auto P = PressRoute::Portal;
  enum Kind { Press, Release };
  struct Step {
    Kind kind;
    const char* key;
    PressRoute route;
    int at_ms;
    bool acts;  // for a press
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"grab alone, twice quickly", {{Press, "F8", G, 0, true}, {Press, "F8", G, 40, true}}},
      {"portal alone, pressed and let go twice",
       {{Press, "F8", P, 0, true}, {Release, "F8", P, 60, false}, {Press, "F8", P, 100, true}}},
      {"grab then portal: one press", {{Press, "F8", G, 0, true}, {Press, "F8", P, 5, false}}},
      {"portal then grab: one press", {{Press, "F8", P, 0, true}, {Press, "F8", G, 30, false}}},
      {"both roads, two presses apart",
       {{Press, "F8", G, 0, true}, {Press, "F8", P, 3, false}, {Release, "F8", P, 80, false},
        {Press, "F8", G, 400, true}, {Press, "F8", P, 402, false}}},
      {"the other road just past the window", {{Press, "F8", G, 0, true}, {Press, "F8", P, 250, true}}},
      {"portal repeats a held key", {{Press, "F8", P, 0, true}, {Press, "F8", P, 500, false}, {Press, "F8", P, 530, false}}},
      {"a released key acts again by the portal",
       {{Press, "F8", P, 0, true}, {Press, "F8", P, 500, false}, {Release, "F8", P, 900, false}, {Press, "F8", P, 950, true}}},
      {"a grab's release leaves the portal's held key held",
       {{Press, "F8", P, 0, true}, {Release, "F8", G, 50, false}, {Press, "F8", P, 600, false}}},
      {"other keys are their own", {{Press, "F8", G, 0, true}, {Press, "F9", P, 5, true}, {Press, "CTRL+SHIFT+Up", G, 6, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OncePerPress filter;
    const auto start = OncePerPress::Clock::now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      if (s.kind == Release) {
        filter.released(s.key, s.route);
        continue;
      }
      EXPECT_EQ(filter.pressed(s.key, s.route, start + std::chrono::milliseconds(s.at_ms)), s.acts);
    }
  }

  // A replaced set starts afresh: a key held by the portal's word before acts again.
  OncePerPress filter;
  const auto now = OncePerPress::Clock::now();
  ASSERT_TRUE(filter.pressed("F8", P, now));
  filter.forget();
  EXPECT_TRUE(filter.pressed("F8", P, now + 1s));
}

}  // namespace
}  // namespace veyrola::shell
