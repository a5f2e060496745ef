#pragma once
// The app's own URI scheme: its pages and assets, served from the embedded files on
// kScheme://localhost/ (registered as secure and CORS-enabled on the app's web context by
// `GtkShellApp::register_scheme`, defined beside the handler in app_scheme.cpp), to the views
// that show the app's own pages and to no other.

namespace veyrola::shell::gtk {

inline constexpr const char* kScheme = "veyrola";

}  // namespace veyrola::shell::gtk
