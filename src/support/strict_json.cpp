/*
 * Parses a JSON record in two passes: a syntax check that supplies the error text, then a parse
 * whose callback notes the first listed key that repeats. A second function names a value's kind
 * for error messages.
 */
#include "support/strict_json.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "support/json_read.hpp"

namespace veyrola::strict_json {

Result<Json> parse_record(std::string_view body, std::span<const std::string_view> fields) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  bool top_is_object = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // The parser reports the outermost object's start at depth 0 and its keys at depth 1; keys of
    // nested objects come deeper and are not counted.
    if (depth == 0 && event == Json::parse_event_t::object_start) top_is_object = true;
    if (top_is_object && depth == 1 && event == Json::parse_event_t::key && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      bool known = std::find(fields.begin(), fields.end(), key) != fields.end();
      if (known && !seen.insert(key).second) duplicate = key;
    }
    // True keeps the element in the result. A duplicate does not stop the parse; it is judged
    // afterwards.
    return true;
  };
  // The syntax is judged first by the reader whose texts never quote the body.
  if (auto error = json_read::syntax_error(body)) return fail(std::move(*error));
  try {
    Json value = Json::parse(body.begin(), body.end(), watch);
    // With `a` listed, {"a":1,"a":2} ends here, while {"a":1,"b":{"a":2}} passes.
    if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const Json::exception&) {
    return fail("invalid JSON");
  }
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return "string";  // its text may be a token: never repeated
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace veyrola::strict_json
