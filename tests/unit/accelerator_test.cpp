#include <gtest/gtest.h>

#include "shell/accelerator.hpp"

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

}  // namespace
}  // namespace veyrola::shell
