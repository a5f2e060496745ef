#pragma once
// The floor's overlay: a bare transparent, undecorated, always-on-top, click-through GTK window of
// the screen's size with one WebKit view on a clear background, on the engine's default rendering
// path (the path the program keeps for its own transparent overlay). Shared by floor.cpp and
// idle_floor.cpp. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace veyrola::bench {

struct BareOverlay {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

inline BareOverlay make_bare_overlay() {
  BareOverlay o;
  o.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* w = GTK_WIDGET(o.window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, rgba);
  gtk_widget_set_app_paintable(w, TRUE);
  gtk_window_set_decorated(o.window, FALSE);
  gtk_window_set_keep_above(o.window, TRUE);
  gtk_window_set_skip_taskbar_hint(o.window, TRUE);
  gtk_window_set_focus_on_map(o.window, FALSE);
  o.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(o.view, &clear);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(o.view));
  // Clicks go through: an empty input shape once the window exists on the server.
  g_signal_connect(w, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     cairo_region_t* empty = cairo_region_create();
                     gtk_widget_input_shape_combine_region(widget, empty);
                     cairo_region_destroy(empty);
                   }),
                   nullptr);
  return o;
}

// Loads `url` and shows the overlay over the top-left 1920 × 1080 of the screen.
inline void show_bare_overlay(const BareOverlay& o, const char* url) {
  webkit_web_view_load_uri(o.view, url);
  gtk_widget_show_all(GTK_WIDGET(o.window));
  gtk_window_move(o.window, 0, 0);
  gtk_window_resize(o.window, 1920, 1080);
}

}  // namespace veyrola::bench
