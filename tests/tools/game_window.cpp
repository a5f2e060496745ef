// A stand-in for the game a streamer plays: an ordinary GTK window in one solid colour, full-screen
// when asked, that reports on standard output what reaches it, one line each:
//   ready <window id>      mapped (the X id of its toplevel; "wayland" for a native Wayland window)
//   focus in | focus out   keyboard focus came or went
//   button <x> <y> <time>  a pointer press, in root coordinates (a press may be told twice where the
//                          window manager replays it, with the same time)
//   key <name> <time>      a key press, with its X server time
// Like a real game it tells the window manager of each user action (GTK sets _NET_WM_USER_TIME),
// so focus-stealing prevention guards it. With --wayland it is a native Wayland window (no XWayland),
// as many games, browsers and OBS are in a Wayland session.
// Usage: game_window [--wayland] [--fullscreen] [--title T] [--color #RRGGBB]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gdk/gdkx.h>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer) {
  say("button " + std::to_string(static_cast<int>(e->x_root)) + " " + std::to_string(static_cast<int>(e->y_root)) + " " +
      std::to_string(e->time));
  return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  const char* name = gdk_keyval_name(e->keyval);
  say(std::string("key ") + (name ? name : "?") + " " + std::to_string(e->time));
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer) {
  say(e->in ? "focus in" : "focus out");
  return FALSE;
}

void on_map(GtkWidget* w, gpointer) {
  GdkWindow* window = gtk_widget_get_window(w);
  say(GDK_IS_X11_WINDOW(window) ? "ready " + std::to_string(GDK_WINDOW_XID(window)) : std::string("ready wayland"));
}

}  // namespace

int main(int argc, char** argv) {
  bool wayland = false;
  for (int i = 1; i < argc; ++i) wayland = wayland || std::strcmp(argv[i], "--wayland") == 0;
  gdk_set_allowed_backends(wayland ? "wayland" : "x11");
  gtk_init(&argc, &argv);
  bool fullscreen = false;
  std::string title = "game", color = "#00c000";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fullscreen") == 0) fullscreen = true;
    else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) title = argv[++i];
    else if (std::strcmp(argv[i], "--color") == 0 && i + 1 < argc) color = argv[++i];
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, color.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(window, GTK_STATE_FLAG_NORMAL, &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect_after(window, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
