// The control window keeps the app's own page: a file or link dropped on it, or a navigation off
// the app's origin, is refused in the real web view, and the page's command channel stays usable.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "support/log_capture.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;
using namespace std::chrono_literals;

const std::string kRefused = "[veyrola_lib][WARN] window `control`: navigation away from the app's own pages refused: ";

shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.files = {{"/index.html", "<!doctype html><title>control</title><body style=\"margin:0;height:100vh\">page</body>"},
             {"/second.html", "<!doctype html><title>second</title>"}};
  return GtkHarness::app(o);
}

std::shared_ptr<shell::Window> control() {
  if (auto w = app().get_window("control")) return w;
  shell::WebviewWindowOptions o;
  o.label = "control";
  o.url = "index.html";
  o.width = 400;
  o.height = 400;
  auto w = app().build_window(o);
  EXPECT_TRUE(w) << w.error();
  EXPECT_TRUE(GtkHarness::wait_loaded(**w));
  return *w;
}

WebKitWebView* view(shell::Window& w) { return dynamic_cast<shell::gtk::GtkShellWindow&>(w).web_view(); }
std::string uri(shell::Window& w) { return webkit_web_view_get_uri(view(w)); }

// The page still reaches the native side: a command is answered.
bool channel_works(shell::Window& w) {
  auto r = GtkHarness::run_js(w, GtkHarness::invoke_js("plugin:app|version"));
  return r && *r == R"({"ok":true,"value":"2.0.9"})";
}

// Centre of a widget on the screen, in physical pixels (what xdotool moves in).
std::pair<int, int> screen_centre(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int scale = gtk_widget_get_scale_factor(widget);
  return {(x + a.x + a.width / 2) * scale, (y + a.y + a.height / 2) * scale};
}

// Drags with the real pointer from `from` to `to`, running the main loop meanwhile (both ends of
// the drag are this process's windows).
bool drag(std::pair<int, int> from, std::pair<int, int> to) {
  std::string script = "xdotool mousemove " + std::to_string(from.first) + " " + std::to_string(from.second) +
                       " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + std::to_string(from.first + 30) + " " +
                       std::to_string(from.second + 30) + " sleep 0.2 mousemove " + std::to_string(to.first) + " " +
                       std::to_string(to.second) + " sleep 0.5 mousemove " + std::to_string(to.first + 5) + " " +
                       std::to_string(to.second + 5) + " sleep 0.5 mouseup 1";
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), script.data(), nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) return false;
  bool ended = false;
  g_child_watch_add(pid, +[](GPid p, gint, gpointer done) {
    *static_cast<bool*>(done) = true;
    g_spawn_close_pid(p);
  }, &ended);
  return GtkHarness::pump_until([&] { return ended; }, 10s);
}

// What the drag source offers: a file as a file manager does, or a browser's link.
std::string g_offered;
void offer(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {g_offered.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

TEST(ControlWindowNavigation, ADroppedFileOrLinkLeavesThePageInPlace) {
  testing::LogCapture logs;
  auto w = control();
  ASSERT_TRUE(w->set_position({0, 0}));

  // The drag source: a small window of this process.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
  gtk_window_move(GTK_WINDOW(source), 600, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 200, 200);
  gtk_container_add(GTK_CONTAINER(source), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer), nullptr);
  gtk_widget_show_all(source);
  GtkWidget* target = GTK_WIDGET(view(*w));
  ASSERT_TRUE(GtkHarness::pump_until([&] { return gtk_widget_get_mapped(box) && gtk_widget_get_mapped(target); }));
  GtkHarness::pump_for(300ms);  // let both windows reach their places

  for (const char* dropped : {"file:///etc/hostname", "https://example.invalid/dropped"}) {
    SCOPED_TRACE(dropped);
    g_offered = dropped;
    // A window manager can take the first press on a window for itself: one more drag then.
    bool refused = false;
    for (int attempt = 0; attempt < 2 && !refused; ++attempt) {
      ASSERT_TRUE(drag(screen_centre(box), screen_centre(target)));
      refused = GtkHarness::pump_until([&] { return logs.contains(kRefused + dropped); }, 5s);
    }
    EXPECT_TRUE(refused) << "the drop did not reach the page";
    EXPECT_EQ(uri(*w), "veyrola://localhost/index.html");
    EXPECT_TRUE(channel_works(*w));
  }
  gtk_widget_destroy(source);
}

TEST(ControlWindowNavigation, OnlyTheAppsOwnPagesLoadInTheWindow) {
  testing::LogCapture logs;
  auto w = control();
  // (A file: address is refused by WebKit itself before it asks.)
  for (const std::string target : {"https://example.invalid/page", "http://127.0.0.1:18099/x", "data:text/html,gone"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(GtkHarness::run_js(*w, "location.href = " + shell::Json(target).dump() + "; return true;"));
    EXPECT_TRUE(GtkHarness::pump_until([&] { return logs.contains(kRefused + target); }, 10s));
    EXPECT_EQ(uri(*w), "veyrola://localhost/index.html");
    EXPECT_TRUE(channel_works(*w));
  }
  // The app's own pages still load.
  ASSERT_TRUE(GtkHarness::run_js(*w, "location.href = 'veyrola://localhost/second.html'; return true;"));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return uri(*w) == "veyrola://localhost/second.html"; }, 5s)) << uri(*w);
  ASSERT_TRUE(GtkHarness::wait_loaded(*w));
  EXPECT_TRUE(channel_works(*w));
}

}  // namespace
}  // namespace veyrola
