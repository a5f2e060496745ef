#pragma once
// Judging a page's call before it reaches a handler: shell commands ("plugin:…") against the
// grants by window label and page kind; the program's own commands from local pages only.
#include <string_view>

#include "shell/context.hpp"
#include "support/result.hpp"

namespace veyrola::shell {

// A glob over the whole text: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page counts as local: served on the app's own scheme, or, in a development build, by
// the development server (`dev_server` is then its origin with a trailing "/", else empty).
bool is_local_page(std::string_view page_url, std::string_view own_scheme, std::string_view dev_server);

// Success, or "Command {} not allowed by ACL".
Status judge_command(const Grants& grants, std::string_view command, std::string_view window_label, bool local_page);

// Whether the URL opener may open the URL for a page (the opener's URL scope).
bool opener_allows(const Grants& grants, std::string_view url);

}  // namespace veyrola::shell
