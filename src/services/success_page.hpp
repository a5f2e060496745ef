#pragma once
// The page the sign-in's loopback listener answers the browser with: self-contained (fonts and
// pictures inline), no script, one "__VYR_VERSION__" placeholder for the application's version.
#include <string_view>

namespace veyrola::embedded {
extern const std::string_view login_success_page;
}
