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

}  // namespace veyrola::shell
