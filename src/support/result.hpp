#pragma once
// Errors are values: an operation answers its result or one human-readable error text, which
// travels unchanged to the page as the command's rejection.
#include <expected>
#include <string>
#include <utility>

namespace veyrola {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace veyrola
