/*
 * Turns shortcut text into an Accelerator, modifier bits plus one X keysym name, and writes that
 * value out in two other notations. parse_accelerator splits the text at each "+" and looks a part
 * up first as a modifier, then as a key, so "Esc" and "escape" end as the same keysym.
 * portal_trigger and qt_key_code read only this normalized form, so a new keysym in kNamedKeys
 * also needs a code in kQtKeys or a branch in qt_key_code.
 */
#include "shell/accelerator.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace veyrola::shell {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must be
// identical.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> kModifiers{{
    {"CommandOrControl", kControl},
    {"CmdOrCtrl", kControl},
    {"CommandOrCtrl", kControl},
    {"CmdOrControl", kControl},
    {"Control", kControl},
    {"Ctrl", kControl},
    {"Alt", kAlt},
    {"Option", kAlt},
    {"AltGr", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Command", kSuper},
    {"Cmd", kSuper},
}};

// Named keys beyond letters, digits and function keys: accepted names → X keysym name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamedKeys{{
    {"ArrowUp", "Up"},         {"Up", "Up"},
    {"ArrowDown", "Down"},     {"Down", "Down"},
    {"ArrowLeft", "Left"},     {"Left", "Left"},
    {"ArrowRight", "Right"},   {"Right", "Right"},
    {"Space", "space"},        {"Tab", "Tab"},
    {"Enter", "Return"},       {"Return", "Return"},
    {"Escape", "Escape"},      {"Esc", "Escape"},
    {"Backspace", "BackSpace"}, {"Delete", "Delete"},
    {"Del", "Delete"},         {"Insert", "Insert"},
    {"Home", "Home"},          {"End", "End"},
    {"PageUp", "Prior"},       {"PageDown", "Next"},
    {"PrintScreen", "Print"},  {"Pause", "Pause"},
    {"Plus", "plus"},          {"Minus", "minus"},
    {"Comma", "comma"},        {"Period", "period"},
    {"Slash", "slash"},        {"Backquote", "grave"},
}};

// Whole names are compared, so "Command" gives kSuper and "CommandOrControl" gives kControl,
// whatever their order in the table.
std::optional<std::uint8_t> modifier_bit(std::string_view part) {
  for (auto& [name, bit] : kModifiers)
    if (iequals(part, name)) return bit;
  return std::nullopt;
}

// The part must not be empty, because its first character is read unchecked; parse_accelerator
// rejects empty parts beforehand.
std::optional<std::string> keysym_for(std::string_view part) {
  if (part.size() == 1) {
    char c = lower(part[0]);
    // Letters come out in lower case, which qt_key_code relies on. A lone "F" is settled here as a
    // letter and does not reach the function-key branch.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    return std::nullopt;
  }
  if ((part[0] == 'F' || part[0] == 'f') && part.size() <= 3) {
    int n = 0;
    for (char c : part.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // "F12" gives n = 1 * 10 + 2 = 12, while "F0", "F05" and "F25" are refused. The
    // three-character limit above keeps n at 99 or less, so it cannot overflow.
    if (part[1] == '0' || n < 1 || n > 24) return std::nullopt;
    return fmt::format("F{}", n);
  }
  for (auto& [name, keysym] : kNamedKeys)
    if (iequals(part, name)) return std::string(keysym);
  return std::nullopt;
}

// Qt's codes for the named keys' keysyms (letters, digits and function keys are reckoned).
constexpr std::array<std::pair<std::string_view, int>, 22> kQtKeys{{
    {"Up", 0x01000013},     {"Down", 0x01000015},   {"Left", 0x01000012},  {"Right", 0x01000014},
    {"space", 0x20},        {"Tab", 0x01000001},    {"Return", 0x01000004}, {"Escape", 0x01000000},
    {"BackSpace", 0x01000003}, {"Delete", 0x01000007}, {"Insert", 0x01000006}, {"Home", 0x01000010},
    {"End", 0x01000011},    {"Prior", 0x01000016},  {"Next", 0x01000017},  {"Print", 0x01000009},
    {"Pause", 0x01000008},  {"plus", 0x2b},         {"minus", 0x2d},       {"comma", 0x2c},
    {"period", 0x2e},       {"slash", 0x2f},
}};

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto invalid = [text](std::string_view reason) {
    return fail(fmt::format("invalid accelerator `{}`: {}", text, reason));
  };
  Accelerator out;
  std::optional<std::string> key;
  std::string key_part;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Blanks around a part are gone by now, so "Ctrl + K" parses. An empty text, "K+" and "Ctrl++"
    // all fail here; the plus key has to be written "Plus".
    if (part.empty()) return invalid("empty part");
    // Tested before the part is looked up, so a modifier after the key, as in "K+Ctrl", fails just
    // as a second key does.
    if (key) return invalid(fmt::format("`{}` follows the key `{}`; modifiers come first and there is one key", part, key_part));
    if (auto bit = modifier_bit(part)) {
      // Bits are merged, so a repeated modifier such as "Ctrl+Control+K" is accepted and counts
      // once.
      out.modifiers |= *bit;
    } else if (auto sym = keysym_for(part)) {
      key = std::move(sym);
      // Keeps the spelling from the text for the error message, since the keysym may differ from
      // it ("Enter" becomes "Return").
      key_part = std::string(part);
    } else {
      return invalid(fmt::format("unknown key or modifier `{}`", part));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return invalid("no key after the modifiers");
  out.keysym = std::move(*key);
  return out;
}

std::string portal_trigger(const Accelerator& accelerator) {
  std::string out;
  // The order of this list fixes the order of the output, whatever order the modifiers were typed
  // in.
  for (auto [bit, name] : {std::pair{kControl, "CTRL+"}, std::pair{kAlt, "ALT+"}, std::pair{kShift, "SHIFT+"},
                           std::pair{kSuper, "LOGO+"}})
    if (accelerator.modifiers & bit) out += name;
  return out + accelerator.keysym;
}

int qt_key_code(const Accelerator& accelerator) {
  const std::string& k = accelerator.keysym;
  // Letters take their upper-case code, so "k" gives 0x4B, and "F9" gives 0x01000030 + 9 - 1 =
  // 0x01000038. A keysym matched nowhere leaves 0, and the result then holds modifier bits alone.
  int code = 0;
  if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') code = k[0] - 'a' + 'A';
  else if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') code = k[0];
  else if (k == "grave") code = 0x60;
  else if (k.size() > 1 && k[0] == 'F' && k[1] >= '1' && k[1] <= '9') code = 0x01000030 + std::stoi(k.substr(1)) - 1;
  for (auto& [name, qt] : kQtKeys)
    if (k == name) code = qt;
  // The modifier bits lie above the key codes, so both survive the OR: Control+Alt+Up is
  // 0x04000000 | 0x08000000 | 0x01000013 = 0x0D000013.
  if (accelerator.modifiers & kShift) code |= 0x02000000;
  if (accelerator.modifiers & kControl) code |= 0x04000000;
  if (accelerator.modifiers & kAlt) code |= 0x08000000;
  if (accelerator.modifiers & kSuper) code |= 0x10000000;
  return code;
}

}  // namespace veyrola::shell
