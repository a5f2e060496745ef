#pragma once
// The page bridge. A relay script runs at document start in the top frame only, in an isolated
// script world that page scripts cannot reach. The page talks to it through DOM events on the
// document (strings only; listeners run at once, so a call costs no task hop); frames have no
// relay of their own, and a frame from elsewhere cannot reach the top document. The relay forwards
// each call to the native side through a script-message handler with reply, and hands native
// events back to the page the same way.
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.hpp"

namespace veyrola::shell::gtk {

inline constexpr const char* kBridgeWorld = "veyrola-bridge";
inline constexpr const char* kBridgeHandler = "veyrola";

class GtkShellApp;
class GtkShellWindow;

// What a window shows, which decides where its view may go: the app's own pages (the control
// window: nothing else, frames included; links to the web open in the system browser), or web
// pages (the overlay: http(s) only, never the app's own scheme, a file or a document made from
// data or a blob; it opens no window, dialog or browser, and it has no bridge: nothing it sends
// reaches the program).
enum class PageKind { App, Web };

// A web view with the app's context, the relay, the bridge handler and the given document-start
// scripts (main world), and the navigation rules of `kind`.
WebKitWebView* create_bridged_web_view(GtkShellApp& app, GtkShellWindow& window, const std::vector<InitScript>& scripts,
                                       bool transparent, PageKind kind);

// A new view in the place of `view`, sharing its context, content manager, settings and bridge,
// with nothing of its pages (no history, no page cache) and a web process of its own.
WebKitWebView* create_spare_web_view(WebKitWebView* view);

// Gives a web view made by `create_bridged_web_view` (or related to one) to another window object:
// its calls are answered for `window` from now on, and its document-start scripts become the relay
// plus `scripts`, from the next page it loads on.
void rebind_bridged_web_view(WebKitWebView* view, GtkShellWindow& window, const std::vector<InitScript>& scripts,
                             PageKind kind);

// Whether a view made here shows the app's own pages (false for any other view).
bool shows_app_pages(WebKitWebView* view);

// The log line of a file download a page asked for, which no window of the program makes.
void log_refused_download(const char* uri);

// The relay's source (also what tests inject).
const std::string& relay_script();

}  // namespace veyrola::shell::gtk
