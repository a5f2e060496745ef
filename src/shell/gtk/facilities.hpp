#pragma once
// The platform facilities of the Linux backend, one factory each.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/app.hpp"
#include "shell/builder.hpp"

namespace veyrola::shell::gtk {

class GtkShellApp;

// Single-instance guard keyed by the identifier. True: this process is the instance (the app is
// told of every later start, on the main thread). False: a running instance took this start's
// arguments and startup id; the caller exits with code 0. Where the lock is held by a process that
// does not answer, the start says so on standard error and ends with code 1.
bool acquire_single_instance(GtkShellApp& app, const std::string& identifier);
// Lets go of the guard (before the process replaces itself on restart).
void release_single_instance();

// The X11 key grabs, and in a Wayland session besides them the desktop's shortcut portal where
// one offers it.
std::unique_ptr<GlobalShortcut> make_global_shortcut(GtkShellApp& app);
// The X11 key grabs alone.
std::unique_ptr<GlobalShortcut> make_x11_global_shortcut(GtkShellApp& app);
std::unique_ptr<Autostart> make_autostart(const Context& context, const Paths& paths, std::vector<std::string> args);
std::unique_ptr<Opener> make_opener();
// The Secret Service; `version` goes into the items' labels.
std::unique_ptr<CredentialStore> make_credential_store(std::string version);
// Sends GLib's, GTK's and WebKit's messages through the logging facade from now on (once per
// process; later calls do nothing).
void route_platform_log();
// The tray icon lives as long as the returned handle.
Result<std::shared_ptr<void>> make_tray(GtkShellApp& app, TrayOptions options);
// The tray's own icon while no StatusNotifier host runs (none otherwise), and its menu.
GtkStatusIcon* tray_fallback_icon(const std::shared_ptr<void>& tray);
GtkWidget* tray_menu(const std::shared_ptr<void>& tray);

}  // namespace veyrola::shell::gtk
