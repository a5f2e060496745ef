#include "shell/accelerator.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace veyrola::shell {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

std::optional<std::uint8_t> modifier_bit(std::string_view part) {
  for (auto& [name, bit] : kModifiers)
    if (iequals(part, name)) return bit;
  return std::nullopt;
}

std::optional<std::string> keysym_for(std::string_view part) {
  if (part.size() == 1) {
    char c = lower(part[0]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    return std::nullopt;
  }
  if ((part[0] == 'F' || part[0] == 'f') && part.size() <= 3) {
    int n = 0;
    for (char c : part.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (part[1] == '0' || n < 1 || n > 24) return std::nullopt;
    return fmt::format("F{}", n);
  }
  for (auto& [name, keysym] : kNamedKeys)
    if (iequals(part, name)) return std::string(keysym);
  return std::nullopt;
}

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
    if (part.empty()) return invalid("empty part");
    if (key) return invalid(fmt::format("`{}` follows the key `{}`; modifiers come first and there is one key", part, key_part));
    if (auto bit = modifier_bit(part)) {
      out.modifiers |= *bit;
    } else if (auto sym = keysym_for(part)) {
      key = std::move(sym);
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

}  // namespace veyrola::shell
