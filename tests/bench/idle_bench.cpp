// Idle benchmark (not a test): CPU of the whole process tree over a 10 s window while the program
// sits idle in one of these states:
//   signed-out  the control window showing the signed-out view
//   signed-in   the control window showing the signed-in view (CONFIGURE tab), with the focus
//   under       signed in, a full-screen window over the control window has the focus (a game)
//   beside      signed in, a window beside the control window has the focus
//   hidden      signed in, the control window hidden
//   overlay     signed in, the control window hidden, the overlay on with a static transparent page
//               (or the page at IDLE_BENCH_OVERLAY_URL, e.g. the stand-in service's sticker page)
// The control window is the product's own (real context, embedded page, web-view settings); the
// native side answers the page's commands from a small table, as a signed-in user's would.
// The other window is a plain GTK window of this process (it costs nothing while it stands still);
// the focus moves through the window manager (_NET_ACTIVE_WINDOW, xdotool), and the page's own
// document.hasFocus() is checked before measuring.
// Prints "idle_cpu_percent <state> <value>". Run through tests/bench/idle.sh.
// With a second argument, a PNG path, it instead stops every animation of the page at the same
// moment and saves a snapshot of the view there, for comparing the look of two builds.
// IDLE_BENCH_CSS, when set, is a style sheet added to the page once it shows: a way to find what
// costs by switching one animation or effect off at a time without rebuilding.
// IDLE_BENCH_SETTLE_S, when set, is how long the state settles before the measurement (10 s).
// IDLE_BENCH_JS, when set, is a script run in the page just before the measurement; what it
// returns is printed ("idle_js <value>"), e.g. the page's running animations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "app/lib.hpp"
#include "bench/idle_cpu.hpp"
#include "context/context.hpp"
#include "overlay/overlay.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "support/scripted_server.hpp"

// Xlib defines `Status` as a macro: its headers come after every header that uses the name.
#include <gdk/gdkx.h>

using namespace std::chrono_literals;
using veyrola::shell::Json;

namespace {

const std::string kStaticPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<div style=\"position:absolute;left:40px;top:40px;width:120px;height:60px;background:#ff2d8b\"></div>"
    "</body></html>";

// The page's start-up commands and what a signed-in user's native side answers.
std::map<std::string, Json> answers(bool signed_in) {
  return {
      {"app_env", "PROD"},
      {"load_settings", Json::parse(R"({"url":"","monitor_index":0,"opacity":100,"volume":100,"muted":false})")},
      {"list_monitors", Json::parse(R"([{"index":0,"label":"Display 1","width":1920,"height":1080,"primary":true}])")},
      {"get_autostart", false},
      {"overlay_shown", false},
      {"session_token", signed_in ? Json("bench-token") : Json(nullptr)},
      {"bootstrap", Json::parse(R"({"overlayUrl":"http://127.0.0.1:9/o","displayName":"Bench","userId":"1",
                                    "internalUserId":"1","picture":null,"sessionSaved":true})")},
      {"get_config", Json::object()},
  };
}

// The JSON text of what a script evaluated in the page answers ("error: …" when it throws).
std::string evaluate(WebKitWebView* view, const char* js) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_evaluate_javascript(
      view, js, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          char* text = jsc_value_to_json(v, 0);
          o->text = text ? text : "undefined";
          g_free(text);
          g_object_unref(v);
        } else {
          o->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        o->done = true;
      },
      &out);
  for (int i = 0; i < 500 && !out.done; ++i) g_main_context_iteration(nullptr, TRUE);
  return out.text;
}

// True once the page shows the view the state asks for.
bool showing(WebKitWebView* view, bool signed_in) {
  return evaluate(view, signed_in ? "!!document.querySelector('.signed-in .tabs')"
                                  : "!!document.querySelector('.signed-out')") == "true";
}

// Activates a window through the window manager, as a click on it would.
void activate(GtkWidget* window) {
  const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
  if (std::system(("xdotool windowactivate --sync " + std::to_string(xid) + " >/dev/null 2>&1").c_str()) != 0)
    std::fprintf(stderr, "xdotool could not activate window %lu\n", static_cast<unsigned long>(xid));
}

// Waits (up to 5 s) until the page says whether it has the focus as wanted.
bool page_focus_is(WebKitWebView* view, bool want) {
  for (int i = 0; i < 50; ++i) {
    if ((evaluate(view, "document.hasFocus()") == "true") == want) return true;
    veyrola::bench::run_loop_for(100ms);
  }
  return false;
}

// A plain window that takes the focus: full screen, or beside the control window.
GtkWidget* other_window(GtkWidget* control, bool full_screen) {
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "idle bench: another window");
  if (full_screen) {
    gtk_window_fullscreen(GTK_WINDOW(other));
  } else {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(control), &frame);
    gtk_window_move(GTK_WINDOW(other), frame.x + frame.width + 20, frame.y);
    gtk_window_set_default_size(GTK_WINDOW(other), 600, 600);
  }
  gtk_widget_show(other);
  veyrola::bench::run_loop_for(500ms);
  activate(other);
  return other;
}

// Every animation paused at the same time into its run, then the view's visible area as a PNG. The
// page's loop pacer finds no animations afterwards, so it cannot move them on.
int snapshot(WebKitWebView* view, const char* png) {
  webkit_web_view_evaluate_javascript(
      view, "{ const all = document.getAnimations(); document.getAnimations = () => [];"
      " all.forEach((a) => { a.pause(); a.currentTime = 1500; }); } true", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  veyrola::bench::run_loop_for(1s);
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        s->done = true;
      },
      &shot);
  for (int i = 0; i < 500 && !shot.done; ++i) g_main_context_iteration(nullptr, TRUE);
  if (!shot.surface || cairo_surface_write_to_png(shot.surface, png) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "no snapshot\n");
    return 1;
  }
  cairo_surface_destroy(shot.surface);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veyrola;
  const std::string state = argc > 1 ? argv[1] : "signed-out";
  static const std::set<std::string> kStates = {"signed-out", "signed-in", "under", "beside", "hidden", "overlay"};
  if (!kStates.count(state)) {
    std::fprintf(stderr, "usage: idle_bench signed-out|signed-in|under|beside|hidden|overlay\n");
    return 2;
  }
  const auto table = answers(state != "signed-out");
  auto ctx = app::build_context_on_big_stack([] { return context::generated_context(context::embedded_assets()); });
  shell::Builder builder;
  builder.invoke_handler = [table](shell::App&, shell::Invoke& call) {
    auto it = table.find(call.command);
    call.responder->resolve(it != table.end() ? it->second : Json(nullptr));
    return true;
  };
  auto* app = new shell::gtk::GtkShellApp(std::move(builder), ctx);
  app->start();
  auto window = app->build_window(shell::options_for(ctx.windows.at(0)));
  if (!window) {
    std::fprintf(stderr, "cannot build the control window: %s\n", window.error().c_str());
    return 1;
  }
  auto* view = dynamic_cast<shell::gtk::GtkShellWindow&>(**window).web_view();
  if (const char* policy = std::getenv("IDLE_BENCH_POLICY"); policy && *policy)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     std::string(policy) == "always"
                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    bench::run_loop_for(200ms);
    up = showing(view, state != "signed-out");
  }
  if (!up) {
    std::fprintf(stderr, "the control page did not mount\n");
    return 1;
  }
  if (const char* css = std::getenv("IDLE_BENCH_CSS"); css && *css) {
    const std::string js = "{const s=document.createElement('style');s.textContent=" + Json(css).dump() +
                           ";document.head.appendChild(s);}";
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  bench::run_loop_for(2s);  // start-up commands, fonts, the first frames
  if (argc > 2) return snapshot(view, argv[2]);

  testing::ScriptedServer server([](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", kStaticPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  if (state == "hidden" || state == "overlay") (void)(*window)->hide();
  if (state == "overlay") {
    const char* page = std::getenv("IDLE_BENCH_OVERLAY_URL");
    const std::string url = page && *page ? std::string(page) : server.url("/static");
    if (auto ok = overlay::show_overlay(*app, url, 0, 100, 100, false); !ok) {
      std::fprintf(stderr, "show_overlay failed: %s\n", ok.error().c_str());
      return 1;
    }
  }
  // Where the control window shows, who has the focus is part of the state.
  if (state == "signed-out" || state == "signed-in" || state == "under" || state == "beside") {
    GtkWidget* control = GTK_WIDGET(dynamic_cast<shell::gtk::GtkShellWindow&>(**window).gtk_window());
    activate(control);
    const bool focused = state == "signed-out" || state == "signed-in";
    if (!focused) other_window(control, state == "under");
    if (!page_focus_is(view, focused)) {
      std::fprintf(stderr, "the control page %s the focus\n", focused ? "did not get" : "kept");
      return 1;
    }
  }
  // Let the new state settle (IDLE_BENCH_SETTLE_S, 10 s): a page just hidden still has one-off work
  // of the engine's a few seconds later, and the figure is meant for the state as it stays for hours.
  const char* settle = std::getenv("IDLE_BENCH_SETTLE_S");
  bench::run_loop_for(std::chrono::seconds(settle && *settle ? std::atoi(settle) : 10));
  if (const char* js = std::getenv("IDLE_BENCH_JS"); js && *js) std::printf("idle_js %s\n", evaluate(view, js).c_str());
  std::printf("idle_cpu_percent %s %.1f\n", state.c_str(), bench::tree_cpu_percent(10s));
  std::fflush(stdout);
  std::_Exit(0);
}
