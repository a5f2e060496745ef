/*
 * Parses JSON text and reads single values as fixed types, returning failures as texts. Parsing
 * takes two passes: the first checks size, nesting and syntax without building anything, and only
 * a text that passes is built into a value. The typed readers then check the kind of one value,
 * and integers their range too; on a mismatch they word the error through describe().
 */
#include "support/json_read.hpp"

#include <limits>

#include <fmt/format.h>

namespace veyrola::json_read {
namespace {

// Long texts are cut so an error never echoes a huge argument back.
constexpr std::size_t kMaxShown = 80;

// The replace handler swaps invalid UTF-8 for a substitute character where dump would otherwise
// throw. The limit counts the quoted, escaped text: a hundred letters "a" dump to 102 bytes and
// show as the opening quote, 79 letters and the ellipsis.
std::string shown_string(const std::string& s) {
  std::string dumped = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (dumped.size() <= kMaxShown) return dumped;
  return dumped.substr(0, kMaxShown) + "…";
}

// Reads an integer of the range [lo, hi]; fractions and other kinds are a type mismatch.
template <class T>
Result<T> read_integer(const Json& value, std::string_view expected) {
  constexpr auto lo = static_cast<long long>(std::numeric_limits<T>::min());
  // The upper bound is unsigned because the largest 64-bit unsigned value does not fit a long
  // long.
  constexpr auto hi = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  auto out_of_range = [&] { return fail(fmt::format("invalid value: {}, expected {}", describe(value), expected)); };
  // Must be asked first: is_number_integer is also true for unsigned values, and reading a large
  // one as signed would turn it negative. For a u8, 256 is above 255 and is refused here.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > hi) return out_of_range();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The upper bound is compared only for positive values, since a negative one cast to unsigned
    // would look huge. As an i8, -5 passes both tests; as a u8, -1 is already below 0.
    if (v < lo || (v > 0 && static_cast<unsigned long long>(v) > hi)) return out_of_range();
    return static_cast<T>(v);
  }
  return fail(invalid_type(value, expected));
}

// Collects the first parse error and throws nothing; the value itself is not built. Nesting is
// counted here, before anything recursive sees the value.
struct SyntaxCheck : nlohmann::json_sax<Json> {
  std::optional<std::string> error;
  std::size_t depth = 0;

  bool enter() {
    // Returning false stops the parser at once. The 64th open level is still accepted, the 65th is
    // not.
    if (++depth <= kMaxDepth) return true;
    error = fmt::format("JSON nested deeper than {} levels", kMaxDepth);
    return false;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  // Closing lowers the count, so it measures levels open at the same time: [[],[]] reaches 2, not
  // 3.
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return --depth, true; }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) override {
    error = safe_text(position, last_token, e.what());
    return false;
  }

  // The library's text quotes the bytes it read last ("; last read: '…'", "parsing '…'"): those
  // quotes are cut out, and anything that still holds the token falls back to the position alone.
  static std::string safe_text(std::size_t position, const std::string& token, std::string text) {
    // Drops the library's bracketed exception name and number, leaving only the sentence.
    if (auto close = text.find("] "); text.starts_with("[json.exception.") && close != std::string::npos)
      text.erase(0, close + 2);
    for (const std::string& quoted : {"; last read: '" + token + "'", " parsing '" + token + "'"})
      if (auto at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
    // This message has no position of its own. For the token 1e999, "number overflow parsing
    // '1e999'" loses its quote above and gains the byte position here.
    if (text.starts_with("number overflow")) text += fmt::format(" at byte {}", position);
    // A token of one character is not searched for: the library's own wording would often contain
    // it by chance, and a useful message would be lost.
    if (token.size() > 1 && text.find(token) != std::string::npos)
      return fmt::format("invalid JSON at byte {}", position);
    return text;
  }
};

}  // namespace

std::optional<std::string> syntax_error(std::string_view text) {
  if (text.size() > kMaxTextBytes) return fmt::format("JSON text of more than {} bytes", kMaxTextBytes);
  SyntaxCheck check;
  try {
    // The handler normally leaves a reason behind; the fixed text covers a refusal without one.
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return check.error ? check.error : "invalid JSON";
  } catch (const Json::exception&) {
    return "invalid JSON";  // the library's own text may quote the input
  }
  return std::nullopt;
}

Result<Json> parse(std::string_view text) {
  // The check has to come before the build, so that the depth limit holds before a nested value
  // exists.
  if (auto error = syntax_error(text)) return fail(std::move(*error));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    return fail("invalid JSON");
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    // The library stores parsed numbers without a minus sign as unsigned, so both integer kinds
    // need a case to read alike.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      // dump keeps the fraction of a whole number, so 100.0 is shown as such and the reader sees
      // why it was no integer.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "string " + shown_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<bool> read_bool(const Json& value) {
  // Nothing is converted: 0, 1 and the string "true" are all mismatches.
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, "u8"); }
Result<std::int8_t> read_i8(const Json& value) { return read_integer<std::int8_t>(value, "i8"); }
Result<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }

Result<double> read_f64(const Json& value) {
  // Integers are accepted too and converted; beyond 2^53 a double can no longer hold each of them
  // exactly.
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
  // Null is a success that holds an empty optional, so callers can tell it from a failed read.
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return fail(invalid_type(value, "a string or null"));
  return std::optional<std::string>{value.get<std::string>()};
}

}  // namespace veyrola::json_read
