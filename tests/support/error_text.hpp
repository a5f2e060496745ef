#pragma once
// The error text of a result, or a marker when it succeeded (reading `.error()` of a success is
// undefined behaviour, so failing checks must not do it).
#include <string>

namespace veyrola::testing {

template <class R>
std::string error_text(const R& result) {
  return result ? std::string("(succeeded)") : std::string(result.error());
}

}  // namespace veyrola::testing
