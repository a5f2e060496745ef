// An unmanaged window as a layer surface of the session's Wayland compositor (see the header).
#include "shell/gtk/layer_overlay.hpp"

#include <cstdlib>

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

// gtk-layer-shell talks to the compositor of GDK's default display (it binds its globals there on
// first use and waits for the compositor's answer as a window maps), and the program's default
// display is the X11 one: for those calls the Wayland display stands in as the default. Nothing
// else runs meanwhile but the Wayland display's own event handlers.
class WaylandAsDefault {
 public:
  explicit WaylandAsDefault(GdkDisplay* wayland)
      : manager_(gdk_display_manager_get()), own_(gdk_display_manager_get_default_display(manager_)) {
    gdk_display_manager_set_default_display(manager_, wayland);
  }
  ~WaylandAsDefault() { gdk_display_manager_set_default_display(manager_, own_); }
  WaylandAsDefault(const WaylandAsDefault&) = delete;
  WaylandAsDefault& operator=(const WaylandAsDefault&) = delete;

 private:
  GdkDisplayManager* manager_;
  GdkDisplay* own_;
};

GdkDisplay* open_layer_shell_display() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return nullptr;
  // The program's own display is X11 only (see GtkShellApp::start); this one may be Wayland. A user's
  // GDK_BACKEND naming x11 alone keeps it closed.
  gdk_set_allowed_backends("wayland");
  GdkDisplay* display = gdk_display_open(name);
  gdk_set_allowed_backends("x11");
  if (!display) {
    log::info(log::target::shell, "wayland: cannot open the session's display '{}': the overlay is an X11 window", name);
    return nullptr;
  }
  if (!gdk_wayland_display_query_registry(display, "zwlr_layer_shell_v1")) {
    log::info(log::target::shell, "wayland: the compositor offers no layer shell: the overlay is an X11 window");
    gdk_display_close(display);
    return nullptr;
  }
  bool supported = false;
  {
    WaylandAsDefault as_default(display);
    supported = gtk_layer_is_supported();
  }
  if (!supported) {
    gdk_display_close(display);
    return nullptr;
  }
  log::info(log::target::shell, "wayland: the overlay is a layer surface of the compositor");
  return display;
}

}  // namespace

GdkDisplay* layer_shell_display() {
  static GdkDisplay* const display = open_layer_shell_display();
  return display;
}

bool is_layer_window(GtkWindow* window) {
  return window && gtk_widget_get_display(GTK_WIDGET(window)) != gdk_display_get_default();
}

GtkWindow* make_layer_window(GdkDisplay* display) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_screen(window, gdk_display_get_default_screen(display));
  WaylandAsDefault as_default(display);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "veyrola-overlay");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_exclusive_zone(window, -1);  // over panels too, and moves nothing aside
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
    gtk_layer_set_anchor(window, edge, TRUE);
  return window;
}

void put_layer_window_at(GtkWindow* window, PhysicalPosition position, int x_scale) {
  // XWayland lays its monitors out where the compositor has its outputs: the X11 monitor at the
  // point names the output by its middle.
  GdkMonitor* x_monitor =
      gdk_display_get_monitor_at_point(gdk_display_get_default(), position.x / x_scale, position.y / x_scale);
  if (!x_monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(x_monitor, &area);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* output = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2);
  WaylandAsDefault as_default(display);
  gtk_layer_set_monitor(window, output);
}

void show_layer_window(GtkWindow* window) {
  WaylandAsDefault as_default(gtk_widget_get_display(GTK_WIDGET(window)));
  gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace veyrola::shell::gtk
