#pragma once
// What a view of web pages (the overlay's remote page) may not open. Nobody can answer a dialog in
// a click-through window laid over a game, and a window of the engine's own would take the focus
// from it: script dialogs, printing, HTTP sign-in, file and colour choosers, option menus, new
// windows, full screen, notifications and permission prompts are all refused without asking
// anyone, with a log line each, and the page goes on.
#include <string>

#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

// Connects the refusals to `view`. `label` names the window in the log lines; it must outlive the
// view's connections (the bridge binding's label does).
void refuse_page_dialogs(WebKitWebView* view, const std::string* label);

}  // namespace veyrola::shell::gtk
