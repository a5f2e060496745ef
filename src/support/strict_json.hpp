#pragma once
// Readers of records from outside (the service's answers) that reject what a lenient JSON reader
// would let through: a field given twice at the top level, a field of the wrong type, a missing
// required field (the first one in field order is named), trailing bytes after the value.
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace veyrola::strict_json {

using Json = nlohmann::ordered_json;

// Parses one JSON value. When it is an object, a key named in `fields` that occurs twice at its
// top level rejects it ("duplicate field `x`"); other keys may repeat (the later value wins).
Result<Json> parse_record(std::string_view body, std::span<const std::string_view> fields);

// "null", "boolean `true`", "string", … for messages; a string's own text is never shown.
std::string describe(const Json& value);

}  // namespace veyrola::strict_json
