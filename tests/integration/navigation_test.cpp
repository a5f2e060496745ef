// The control window keeps the app's own page: a file or link dropped on it, or a navigation off
// the app's origin, is refused in the real web view, and the page's command channel stays usable.
// The overlay keeps to web pages: whatever its remote page tries, it never shows the app's own
// page, a file or a document made in the page.
#include <gtest/gtest.h>

#include <string>

#include <glib/gstdio.h>
#include <unistd.h>

#include "harness.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_server.hpp"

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
  return GtkHarness::open_page(app(), "control", "index.html", 400, 400);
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

// The overlay's page: marks its document, so a test can tell it was not replaced.
const std::string kHostilePage = "<!doctype html><title>hostile</title><body><script>window.__mark = 'kept';</script>";

// (A connection the engine opened ahead and closed unused sends nothing: no path.)
std::string path_of(const std::string& request) {
  return request.size() < 4 ? "" : request.substr(4, request.find(' ', 4) - 4);
}

// An overlay window (a window of web pages) on `url`, loaded.
std::shared_ptr<shell::Window> open_overlay(const std::string& url) {
  shell::WebviewWindowOptions o;
  o.label = "overlay";
  o.url = url;
  o.external = true;
  auto built = app().build_window(o);
  EXPECT_TRUE(built) << built.error();
  if (!built) return nullptr;
  EXPECT_TRUE(GtkHarness::wait_loaded(**built));
  return *built;
}

void close_overlay(shell::Window& w) {
  ASSERT_TRUE(w.destroy());
  EXPECT_TRUE(GtkHarness::pump_until([] { return app().get_window("overlay") == nullptr; }));
}

TEST(OverlayWindowNavigation, TheRemotePageCannotLeaveTheWeb) {
  testing::LogCapture logs;
  // A local file the page would like to show.
  const std::string file = std::string(g_get_tmp_dir()) + "/veyrola-local-" + std::to_string(getpid()) + ".html";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "<p>local-file-content</p>", -1, nullptr));
  testing::ScriptedServer server([&](const std::string& request) {
    using testing::ScriptedServer;
    const std::string path = path_of(request);
    if (path == "/to-app")
      return std::vector<testing::Step>{ScriptedServer::response(302, "Found", "", "Location: veyrola://localhost/index.html\r\n")};
    if (path == "/to-file")
      return std::vector<testing::Step>{ScriptedServer::response(302, "Found", "", "Location: file://" + file + "\r\n")};
    return std::vector<testing::Step>{ScriptedServer::response(200, "OK", kHostilePage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  auto w = open_overlay(server.url("/page"));
  ASSERT_TRUE(w);
  const std::string page = server.url("/page");
  ASSERT_EQ(uri(*w), page);

  const std::string app_page = "veyrola://localhost/index.html";
  struct Attempt {
    const char* name;
    std::string script;
    std::string refused;  // the refusal's log record (its beginning)
  };
  const std::string off_web = "[veyrola_lib][WARN] window `overlay`: navigation off the web refused: ";
  const Attempt attempts[] = {
      {"script", "location.href = '" + app_page + "'", off_web + app_page},
      {"form post", "const f = document.body.appendChild(document.createElement('form')); f.method = 'post';"
                    "f.action = '" + app_page + "'; f.submit()", off_web + app_page},
      {"frame", "document.body.appendChild(document.createElement('iframe')).src = '" + app_page + "'", off_web + app_page},
      {"redirect to the app", "location.href = '/to-app'", off_web + app_page},
      {"data document", "location.href = 'data:text/html,<p>made here'", off_web + "data:text/html,<p>made here"},
      {"blob document", "location.href = URL.createObjectURL(new Blob(['<p>made here'], {type: 'text/html'}))",
       off_web + "blob:"},
      {"new window", "const a = document.body.appendChild(document.createElement('a')); a.href = '" + app_page + "';"
                     "a.target = '_blank'; a.click()",
       "[veyrola_lib][WARN] window `overlay`: a new window refused: " + app_page},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.name);
    // Each attempt from a fresh copy of the page.
    webkit_web_view_load_uri(view(*w), page.c_str());
    ASSERT_TRUE(GtkHarness::wait_loaded(*w));
    ASSERT_EQ(uri(*w), page);
    const auto before = logs.records().size();
    ASSERT_TRUE(GtkHarness::run_js(*w, a.script + "; return true;"));
    EXPECT_TRUE(GtkHarness::pump_until([&] {
      auto records = logs.records();
      for (auto i = before; i < records.size(); ++i)
        if (records[i].starts_with(a.refused)) return true;
      return false;
    })) << logs.text();
    ASSERT_TRUE(GtkHarness::wait_loaded(*w));
    EXPECT_EQ(uri(*w), page);
    // The same document: nothing replaced it, and any frame it made is still empty and its own.
    EXPECT_EQ(GtkHarness::run_js(*w, "return [window.__mark, [...document.querySelectorAll('iframe')]"
                                     ".map((f) => f.contentWindow.location.href)];").value_or("?"),
              a.name == std::string("frame") ? R"(["kept",["about:blank"]])" : R"(["kept",[]])");
  }
  // A file, directly or through a redirect, the engine refuses by itself before it asks: the page
  // may go, the file never shows.
  for (const std::string& to_file : {"'file://" + file + "'", std::string("'/to-file'")}) {
    SCOPED_TRACE(to_file);
    webkit_web_view_load_uri(view(*w), page.c_str());
    ASSERT_TRUE(GtkHarness::wait_loaded(*w));
    ASSERT_TRUE(GtkHarness::run_js(*w, "location.href = " + to_file + "; return true;"));
    // Done once the page has gone or the engine has had the time a local file takes to show.
    GtkHarness::pump_until([&] { return uri(*w) != page && !webkit_web_view_is_loading(view(*w)); }, 2s);
    EXPECT_FALSE(uri(*w).starts_with("file:")) << uri(*w);
    EXPECT_EQ(GtkHarness::run_js(*w, "return document.documentElement.outerHTML;").value_or("").find("local-file-content"),
              std::string::npos);
  }

  // Nor does the page read the app's own files.
  webkit_web_view_load_uri(view(*w), page.c_str());
  ASSERT_TRUE(GtkHarness::wait_loaded(*w));
  EXPECT_EQ(GtkHarness::run_js(*w, "return await fetch('" + app_page + "').then((r) => r.text()).then("
                                   "(t) => 'read ' + t.length, () => 'refused');").value_or("?"),
            R"("refused")");

  // Web pages still load.
  const std::string next = server.url("/next");
  ASSERT_TRUE(GtkHarness::run_js(*w, "location.href = '/next'; return true;"));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return uri(*w) == next; })) << uri(*w);
  close_overlay(*w);
  g_remove(file.c_str());
}

// Nobody sees the overlay, nor clicks it: its page saves no file, whichever way it asks.
TEST(OverlayWindowNavigation, TheRemotePageSavesNoFiles) {
  testing::LogCapture logs;
  // Each answer names a file of its own: "saved-by-a-page-<query>.sh".
  auto file_name = [](const std::string& path) { return "saved-by-a-page-" + path.substr(path.find('?') + 1) + ".sh"; };
  testing::ScriptedServer server([&](const std::string& request) {
    using testing::ScriptedServer;
    const std::string path = path_of(request);
    if (path == "/file?unshown")  // a type the view cannot show, not marked as an attachment
      return std::vector<testing::Step>{
          ScriptedServer::response(200, "OK", "#!/bin/sh\n", "Content-Type: application/octet-stream\r\n")};
    if (path.starts_with("/file?"))
      return std::vector<testing::Step>{ScriptedServer::response(
          200, "OK", "#!/bin/sh\n", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                                        file_name(path) + "\"\r\n")};
    return std::vector<testing::Step>{ScriptedServer::response(200, "OK", kHostilePage, "Content-Type: text/html\r\n")};
  });
  auto w = open_overlay(server.url("/page"));
  ASSERT_TRUE(w);

  const std::pair<std::string, std::string> attempts[] = {
      {"/file?link", "const a = document.body.appendChild(document.createElement('a')); a.href = '/file?link';"
                     "a.download = 'x.sh'; a.click()"},
      {"/file?attachment", "location.href = '/file?attachment'"},
      {"/file?unshown", "location.href = '/file?unshown'"},
  };
  for (const auto& [path, script] : attempts) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(GtkHarness::run_js(*w, script + "; return true;"));
    EXPECT_TRUE(GtkHarness::pump_until(
        [&] { return logs.contains("[veyrola_lib][WARN] a page's download refused: " + server.url(path)); }))
        << logs.text();
    // Refused as it began: no file is on its way.
    for (const char* folder : {g_get_home_dir(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)}) {
      if (!folder) continue;
      const std::string saved = std::string(folder) + "/" + file_name(path);
      EXPECT_FALSE(g_file_test(saved.c_str(), G_FILE_TEST_EXISTS)) << saved;
    }
  }
  EXPECT_EQ(uri(*w), server.url("/page"));
  close_overlay(*w);
}

}  // namespace
}  // namespace veyrola
