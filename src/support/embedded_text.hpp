#pragma once
// Text files compiled into the program (see cmake/embed_text.cmake).
#include <string_view>

namespace veyrola::embedded {
extern const std::string_view relay_js;
extern const std::string_view audio_init_js;
}
