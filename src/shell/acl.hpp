#pragma once
// Judging a page's call before it reaches a handler: shell commands ("plugin:…") against the
// grants by window label and page kind; the program's own commands from the local page of the
// window that owns them. Trust follows the window and the page together: the app's own page shown
// in another window, or another page shown in the control window, gets nothing.
#include <string_view>

#include "shell/context.hpp"
#include "support/result.hpp"

namespace veyrola::shell {

// A glob over the whole text: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page counts as local: served on the app's own scheme, or, in a development build, by
// the development server (`dev_server` is then its origin with a trailing "/", else empty).
bool is_local_page(std::string_view page_url, std::string_view own_scheme, std::string_view dev_server);

// Whether a web window (one that shows remote pages, such as the overlay) may show the address, in
// its top document or a frame: web pages only, and the empty documents a web page makes for
// itself ("about:blank", "about:srcdoc"); never the app's own scheme, a file or a document
// made from data or a blob.
bool is_web_page(std::string_view url);

// Success, or "Command {} not allowed by ACL".
Status judge_command(const Grants& grants, std::string_view command, std::string_view window_label, bool local_page);

// Whether a window's page hears the program's events: the pages that may listen to them.
bool hears_events(const Grants& grants, std::string_view window_label, bool local_page);

// Whether the URL opener may open the URL for a page (the opener's URL scope).
bool opener_allows(const Grants& grants, std::string_view url);

}  // namespace veyrola::shell
