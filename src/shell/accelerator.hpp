#pragma once
// Accelerator texts such as "F9", "Control+Alt+ArrowUp" or "Super+K": modifier names, then one
// key name, joined by "+". Names are matched without regard to case.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace veyrola::shell {

enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string keysym;          // the X keysym name of the key ("F9", "Up", "k", "1", "space")
  bool operator==(const Accelerator&) const = default;
};

// Fails with "invalid accelerator `{text}`: {reason}".
Result<Accelerator> parse_accelerator(std::string_view text);

// The combination as the desktop portal's shortcut triggers write it: modifiers CTRL, ALT, SHIFT,
// LOGO in that order, then the key's keysym name, joined by "+" ("CTRL+SHIFT+Up", "F9").
std::string portal_trigger(const Accelerator& accelerator);

// The combination as a Qt key code with its modifier bits, as KDE's shortcut service names keys.
int qt_key_code(const Accelerator& accelerator);

}  // namespace veyrola::shell
