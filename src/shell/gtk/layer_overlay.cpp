// An unmanaged window as a layer surface of the session's Wayland compositor (see the header).
#include "shell/gtk/layer_overlay.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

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

// Where the program last asked a layer window to be: a point of the X11 desktop, which names an
// output again whenever the compositor's outputs change.
struct WantedPlace {
  PhysicalPosition position{};
  int x_scale = 1;
};
constexpr const char* kWantedPlace = "veyrola-layer-wanted-place";
// Set on a window whose surface the compositor closed while it had no output to offer.
constexpr const char* kAwaitingOutput = "veyrola-layer-awaiting-output";

// The layer windows that live (shown, or hidden as a spare).
std::vector<GtkWindow*>& layer_windows() {
  static std::vector<GtkWindow*> windows;
  return windows;
}

void forget_layer_window(GtkWidget* widget, gpointer) {
  auto& windows = layer_windows();
  windows.erase(std::remove(windows.begin(), windows.end(), GTK_WINDOW(widget)), windows.end());
}

// The compositor's output for the window's wanted place, or none (no output, or no place asked for
// yet: the compositor chooses).
GdkMonitor* output_for(GtkWindow* window) {
  auto* wanted = static_cast<WantedPlace*>(g_object_get_data(G_OBJECT(window), kWantedPlace));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!wanted || gdk_display_get_n_monitors(display) == 0) return nullptr;
  // XWayland lays its monitors out where the compositor has its outputs: the X11 monitor at the
  // point names the output by its middle (the nearest one, where that output has just gone).
  GdkMonitor* x_monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), wanted->position.x / wanted->x_scale,
                                                           wanted->position.y / wanted->x_scale);
  if (!x_monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(x_monitor, &area);
  return gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2);
}

// Asks for the window's output again (a mapped window moves there).
void choose_output(GtkWindow* window) {
  GdkMonitor* output = output_for(window);
  WaylandAsDefault as_default(gtk_widget_get_display(GTK_WIDGET(window)));
  if (gtk_layer_get_monitor(window) != output) gtk_layer_set_monitor(window, output);
}

// The compositor's outputs changed. The library keeps the output it was given without a reference
// and would hand a removed one to the compositor at the next map: every layer window (a hidden
// spare too) names a live output again at once. A window left without any output comes back on the
// first one that appears.
void on_outputs_changed(GdkDisplay*, GdkMonitor*, gpointer) {
  for (GtkWindow* window : std::vector<GtkWindow*>(layer_windows())) {
    choose_output(window);
    if (!g_object_get_data(G_OBJECT(window), kAwaitingOutput)) continue;
    g_object_set_data(G_OBJECT(window), kAwaitingOutput, nullptr);
    if (gtk_widget_get_visible(GTK_WIDGET(window))) remap_layer_window(window);
  }
}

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
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_outputs_changed), nullptr);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(on_outputs_changed), nullptr);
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
  layer_windows().push_back(window);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_layer_window), nullptr);
  return window;
}

void put_layer_window_at(GtkWindow* window, PhysicalPosition position, int x_scale) {
  g_object_set_data_full(G_OBJECT(window), kWantedPlace, new WantedPlace{position, std::max(1, x_scale)},
                         [](gpointer p) { delete static_cast<WantedPlace*>(p); });
  choose_output(window);
}

void remap_layer_window(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (gdk_display_get_n_monitors(display) == 0) {
    // Nowhere to be until an output appears (on_outputs_changed shows it then).
    g_object_set_data(G_OBJECT(window), kAwaitingOutput, GINT_TO_POINTER(1));
    return;
  }
  choose_output(window);
  WaylandAsDefault as_default(display);
  gtk_widget_hide(GTK_WIDGET(window));
  gtk_widget_show(GTK_WIDGET(window));
}

void show_layer_window(GtkWindow* window) {
  WaylandAsDefault as_default(gtk_widget_get_display(GTK_WIDGET(window)));
  gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace veyrola::shell::gtk
