#pragma once
// Typed reading of JSON values with clear mismatch texts, shared by the settings reader and the
// command argument readers: "invalid type: string \"x\", expected a boolean",
// "invalid value: integer `256`, expected u8". Integers never come from fractions (100.0 is not a
// u8) and never wrap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace veyrola::json_read {

using Json = nlohmann::ordered_json;

// A short description of a value for error texts: "null", "boolean `true`", "integer `-1`",
// "floating point `50.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

// "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected);

Result<bool> read_bool(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::int8_t> read_i8(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<double> read_f64(const Json& value);
Result<std::string> read_string(const Json& value);
// A string or null (none).
Result<std::optional<std::string>> read_optional_string(const Json& value);

// Bounds on a JSON text from outside the program (the settings file, the service's answers, the
// update manifest, the page's calls). The records the program reads are a few hundred bytes and at
// most three levels deep, so these leave ample room; what they keep out is a text that would hold
// the start or the memory for long, and a nesting deep enough that copying, comparing or writing
// the value (each a recursion per level) would overrun a thread's stack.
inline constexpr std::size_t kMaxTextBytes = 1 << 20;
inline constexpr std::size_t kMaxDepth = 64;

// Parses one whole JSON text. A failure names the fault and where it is ("parse error at line 1,
// column 9: syntax error while parsing value - invalid string: missing closing quote") and never
// repeats the text: answers from outside can carry a session token, and these texts reach the log
// and the page. A text over kMaxTextBytes or nested deeper than kMaxDepth is refused.
Result<Json> parse(std::string_view text);
// The same judgement without building the value: none when `text` is one valid JSON value.
std::optional<std::string> syntax_error(std::string_view text);

}  // namespace veyrola::json_read
