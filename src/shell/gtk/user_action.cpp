#include "shell/gtk/user_action.hpp"

#include "shell/startup_id.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <gdk/gdkx.h>

namespace veyrola::shell::gtk {
namespace {

// X server times wrap around after 49 days; "later" is the nearer way round.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// A window brought forward that has not become the active window yet: asked again a few times
// while it is new on screen, and marked as asking for the user's attention until it gets the focus.
// (sway takes an XWayland window in only once it has drawn, and drops what was asked of it before;
// asked again then, its policy focuses the window or marks it urgent.) The asking ends the moment
// the window is active: a window the user has since left is never asked for again.
constexpr const char* kFollowUpKey = "veyrola-follow-up";
constexpr guint kFollowUpMs = 250;
constexpr int kFollowUpTicks = 8;

struct FollowUp {
  GtkWindow* window;  // not owned: the follow-up is the window's own data and goes with it
  std::uint32_t time;
  int ticks_left;
  guint source = 0;
};

void end_follow_up(gpointer data) {
  auto* f = static_cast<FollowUp*>(data);
  if (f->source) g_source_remove(f->source);
  delete f;
}

gboolean follow_up_tick(gpointer data) {
  auto* f = static_cast<FollowUp*>(data);
  gtk_window_set_urgency_hint(f->window, TRUE);
  gtk_window_present_with_time(f->window, f->time);
  if (--f->ticks_left > 0 && gtk_widget_get_visible(GTK_WIDGET(f->window))) return G_SOURCE_CONTINUE;
  f->source = 0;
  return G_SOURCE_REMOVE;
}

void on_active_changed(GObject* object, GParamSpec*, gpointer) {
  auto* window = GTK_WINDOW(object);
  if (!gtk_window_is_active(window)) return;
  g_object_set_data(object, kFollowUpKey, nullptr);  // ends the asking
  gtk_window_set_urgency_hint(window, FALSE);
}

void follow_up(GtkWindow* window, std::uint32_t time) {
  if (gtk_window_is_active(window)) return;
  if (!g_object_get_data(G_OBJECT(window), "veyrola-follows-focus")) {
    g_object_set_data(G_OBJECT(window), "veyrola-follows-focus", GINT_TO_POINTER(1));
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
  }
  auto* f = new FollowUp{window, time, kFollowUpTicks};
  f->source = g_timeout_add(kFollowUpMs, &follow_up_tick, f);
  g_object_set_data_full(G_OBJECT(window), kFollowUpKey, f, &end_follow_up);  // replaces an earlier one
}

}  // namespace

void UserAction::note(std::uint32_t time) {
  if (time == 0) time = server_time();
  if (time_ == 0 || later(time, time_)) time_ = time;
}

void UserAction::note_start(std::string_view startup_id) {
  if (!startup_id_is_valid(startup_id)) {
    note(0);
    return;
  }
  // A launcher's start that carries no time still happened just now.
  note(startup_id_time(startup_id));
  if (startup_id_names_a_start(startup_id)) startup_id_ = std::string(startup_id);
}

void UserAction::present(GtkWindow* window) {
  if (!startup_id_.empty()) {
    // The window takes the launcher's start over: it carries the id, and the start ends with it.
    gtk_window_set_startup_id(window, startup_id_.c_str());
    startup_id_.clear();
  }
  // A window shown before, hidden since, keeps the user time of its last map; it is mapped again
  // with the time of this action.
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (own && time_ && !gtk_widget_get_visible(GTK_WIDGET(window))) gdk_x11_window_set_user_time(own, time_);
  gtk_window_present_with_time(window, time_);
  follow_up(window, time_);
}

std::uint32_t UserAction::server_time() {
  // A property change on a window of ours comes back with the server's time.
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TEMP;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = attributes.height = 1;
  attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
  GdkWindow* probe = gdk_window_new(nullptr, &attributes, 0);
  const std::uint32_t time = gdk_x11_get_server_time(probe);
  gdk_window_destroy(probe);
  return time;
}

std::string UserAction::startup_id_of_this_start() {
  // GTK took the launcher's id out of the environment when it opened the display.
  const char* id = gdk_x11_display_get_startup_notification_id(gdk_display_get_default());
  if (id && startup_id_is_valid(id)) return id;
  return startup_id_for_time(server_time());
}

}  // namespace veyrola::shell::gtk
