// The floor (a benchmark, not a test): the least a GTK program needs to show the same page — one
// window with one WebKit web view serving the embedded control page over the same custom scheme,
// the same relay in the same isolated world answered at once, and a second transparent,
// click-through view for the overlay. compare.sh runs it side by side with the program
// (compare_app.cpp); both print the same figures, the floor's keys-to-pixels figures being its
// own paint time for the same change made directly (a script adding the same on-screen text, the
// overlay hidden, the control window shown).
// Each view paints on the rendering path the program would give it (`program`, the default), or
// both on one path: the engine's default with GL compositing (`gl`) or without it (`cpu`); with
// `stickers` last, only the moving overlay is measured (what each path can show of it).
// Usage: floor OVERLAY_URL WARM_RUNS CALLS [program|gl|cpu] [STICKERS_URL] [stickers]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "context/context.hpp"
#include "overlay/page_scripts.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/render_path.hpp"
#include "support/embedded_text.hpp"

#include <gdk/gdkx.h>

#include "bare_overlay.hpp"
#include "compare_probe.hpp"

namespace {

using namespace veyrola;
using namespace std::chrono_literals;

shell::EmbeddedAssets g_assets;
std::atomic<double> g_first_script_ms{0};
std::atomic<unsigned long> g_control_xid{0};
std::mutex g_stamps_mutex;
std::vector<bench::Clock::time_point> g_stamps;  // arrivals of the bare round trips
std::string g_path = "program";

// Puts a view on the floor's rendering path (see the top).
void choose_path(WebKitWebView* view, bool transparent) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (g_path == "program") shell::gtk::choose_rendering_path(settings, transparent);
  else if (g_path == "cpu") webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell::serve_asset(g_assets, path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served->body.size()),
                                   served->content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void reply(WebKitScriptMessageReply* r, JSCValue* message, const char* text) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), text);
  webkit_script_message_reply_return_value(r, v);
  g_object_unref(v);
}

// The page's calls through the relay: "PROD" for app_env, null for everything else.
gboolean on_relay_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* r, gpointer) {
  if (g_first_script_ms.load() == 0) g_first_script_ms = bench::ms_since_process_start();
  char* text = jsc_value_to_string(message);
  bool env = text && std::string_view(text).find("\"app_env\"") != std::string_view::npos;
  g_free(text);
  reply(r, message, env ? R"({"ok":true,"value":"PROD"})" : R"({"ok":true,"value":null})");
  return TRUE;
}

// The bare round trip: the page's main world straight to the handler and back.
gboolean on_bare_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* r, gpointer) {
  {
    std::lock_guard lock(g_stamps_mutex);
    g_stamps.push_back(bench::Clock::now());
  }
  reply(r, message, "PROD");
  return TRUE;
}

// Runs `work` on the main thread and waits for it.
template <class F>
auto on_main(F work) -> decltype(work()) {
  using R = decltype(work());
  std::packaged_task<R()> task(std::move(work));
  auto future = task.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<R()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task, nullptr);
  return future.get();
}

// Runs an async function body in the view's page and waits for its JSON answer.
std::string run_js(WebKitWebView* view, const std::string& body) {
  std::promise<std::string> answer;
  auto future = answer.get_future();
  on_main([&] {
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          std::string text = "null";
          if (v) {
            char* s = jsc_value_to_string(v);
            text = s ? s : "null";
            g_free(s);
            g_object_unref(v);
          }
          g_clear_error(&error);
          static_cast<std::promise<std::string>*>(data)->set_value(text);
        },
        &answer);
    return 0;
  });
  return future.get();
}

WebKitWebView* g_control = nullptr;
GtkWidget* g_control_window = nullptr;
GtkWindow* g_overlay_window = nullptr;
WebKitWebView* g_overlay = nullptr;

void build_control() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "veyrola", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "veyrola");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "veyrola");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string relay_source(embedded::relay_js);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "veyrola-bridge", nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "veyrola", "veyrola-bridge");
  g_signal_connect(ucm, "script-message-with-reply-received::veyrola", G_CALLBACK(on_relay_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_bare_call), nullptr);

  GtkWidget* window = g_control_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Veyrola");
  gtk_window_set_default_size(GTK_WINDOW(window), 607, 823);
  g_control = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  choose_path(g_control, false);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_control));
  webkit_web_view_load_uri(g_control, "veyrola://localhost/");
  gtk_widget_show_all(window);
  g_control_xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
}

// The overlay's second view: built on first use; off hides it and loads a blank page, which ends
// the page's connections; on loads the page and maps it again.
void overlay_on(const std::string& url) {
  on_main([&] {
    if (!g_overlay_window) {
      auto overlay = bench::make_bare_overlay();
      choose_path(overlay.view, true);
      g_overlay_window = overlay.window;
      g_overlay = overlay.view;
    }
    bench::show_bare_overlay({g_overlay_window, g_overlay}, url.c_str());
    return 0;
  });
}

void overlay_off() {
  on_main([] {
    gtk_widget_hide(GTK_WIDGET(g_overlay_window));
    webkit_web_view_load_uri(g_overlay, "about:blank");
    return 0;
  });
}

void scenario(std::string url, int warm_runs, int calls, std::string stickers_url, bool stickers_only) {
  if (stickers_only) {
    on_main([] {
      gtk_widget_hide(g_control_window);
      return 0;
    });
    overlay_on(stickers_url);
    bench::moving_overlay_figures("overlay_stickers");
    bench::exit_with_children(0);
  }
  bench::Screen screen;
  int cx = 0, cy = 0;
  // The point is looked up again on every poll: the window manager places the window after it maps.
  screen.wait([&] { return g_control_xid != 0; }, 20s);
  if (!screen.wait([&] { return screen.background_point_of(g_control_xid, cx, cy) && bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 60s)) {
    std::fprintf(stderr, "floor: the control page never painted (pixel %06lx at %d,%d)\n", screen.pixel(cx, cy), cx, cy);
    bench::exit_with_children(1);
  }
  bench::figure("fig:start_first_paint_ms", bench::ms_since_process_start());
  screen.wait([] { return g_first_script_ms.load() != 0; }, 20s);
  bench::figure("fig:start_first_script_ms", g_first_script_ms.load());

  std::this_thread::sleep_for(3s);
  bench::figure("fig:pss_idle_mib", bench::tree_pss_mib());

  // Bridge: the bare round trip, 100 to warm up, then the measured calls.
  run_js(g_control, bench::calls_script("window.webkit.messageHandlers.floor.postMessage('x')", 100));
  {
    std::lock_guard lock(g_stamps_mutex);
    g_stamps.clear();
  }
  // The bare round trip (mean from the page's clock, p50/p99 from the native side's), then the
  // same relay as the program's, answered at once: what the isolated-world relay itself costs.
  auto bridge = [&](const std::string& name) {
    {
      std::lock_guard lock(g_stamps_mutex);
      g_stamps.clear();
    }
    double total = std::atof(run_js(g_control, bench::calls_script("window.webkit.messageHandlers.floor.postMessage('x')", calls)).c_str());
    std::vector<double> gaps;
    {
      std::lock_guard lock(g_stamps_mutex);
      for (size_t i = 1; i < g_stamps.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(g_stamps[i] - g_stamps[i - 1]).count());
    }
    bench::figure("fig:" + name + "_mean_ms", total / calls);
    bench::figure("fig:" + name + "_p50_ms", bench::quantile(gaps, 0.5));
    bench::figure("fig:" + name + "_p99_ms", bench::quantile(gaps, 0.99));
    double relayed = std::atof(run_js(g_control, bench::calls_script(bench::kRelayedAppEnvCall, calls)).c_str());
    bench::figure("fig:" + name + "_relay_mean_ms", relayed / calls);
  };
  bridge("bridge");
  // Again without the page's animation frames.
  run_js(g_control, bench::kStopPageLoops);
  bridge("bridge_still");

  // Overlay: cold (first view of the session), then warm after off/on.
  bench::OverlayMark mark;
  auto overlay_paint = [&] {
    auto t0 = bench::Clock::now();
    overlay_on(url);
    if (!screen.wait([&] { return mark.painted_anew(screen.pixel(32, 32)); }, 30s)) {
      std::fprintf(stderr, "floor: the overlay never painted\n");
      bench::exit_with_children(1);
    }
    return bench::ms_since(t0);
  };
  auto off = [&](std::chrono::milliseconds gap) {
    overlay_off();
    screen.wait([&] { return !bench::is_overlay_mark(screen.pixel(32, 32)); }, 10s);
    std::this_thread::sleep_for(gap);
  };
  bench::figure("fig:overlay_cold_ms", overlay_paint());
  std::vector<double> warm;
  for (int i = 0; i < warm_runs; ++i) {
    off(300ms);
    warm.push_back(overlay_paint());
  }
  bench::figure("fig:overlay_warm_ms", bench::median(warm));
  // Shown again 1.5 s after it left the screen, as the program's second F9 figure.
  std::vector<double> paused;
  for (int i = 0; i < std::max(1, warm_runs / 2); ++i) {
    off(1500ms);
    paused.push_back(overlay_paint());
  }
  bench::figure("fig:overlay_paused_ms", bench::median(paused));
  bench::figure("fig:pss_overlay_mib", bench::tree_pss_mib());

  // From here the control window is hidden, as the program's is while its overlay shows.
  on_main([] {
    gtk_widget_hide(g_control_window);
    return 0;
  });
  // The program's F8 shows an on-screen text in the overlay: the same script, run directly.
  const std::string osd_script = *overlay::show_osd_script("MUTED");
  std::vector<double> osd;
  for (int i = 0; i < 6; ++i) {
    const unsigned long before = bench::settled_pixel(screen, bench::kOsdX, bench::kOsdY);
    auto t0 = bench::Clock::now();
    on_main([&] {
      webkit_web_view_evaluate_javascript(g_overlay, osd_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      return 0;
    });
    osd.push_back(bench::ms_until_changed(screen, bench::kOsdX, bench::kOsdY, before, t0));
  }
  bench::figure("fig:key_f8_osd_ms", bench::median(osd));
  (void)bench::settled_pixel(screen, bench::kOsdX, bench::kOsdY);

  // Off: the overlay gone from the screen; then on again.
  auto t_off = bench::Clock::now();
  overlay_off();
  screen.wait([&] { return !bench::is_overlay_mark(screen.pixel(32, 32)); }, 10s);
  bench::figure("fig:key_f9_off_gone_ms", bench::ms_since(t_off));
  std::this_thread::sleep_for(300ms);
  (void)overlay_paint();

  // The overlay on with the control window hidden, as while the user plays.
  bench::overlay_cpu_figure("overlay_idle_cpu");

  // The control window shown again, to its page on screen.
  std::vector<double> shown;
  for (int i = 0; i < 3; ++i) {
    auto t0 = bench::Clock::now();
    on_main([] {
      gtk_widget_show(g_control_window);
      gtk_window_present(GTK_WINDOW(g_control_window));
      return 0;
    });
    if (!screen.wait([&] { return screen.background_point_of(g_control_xid, cx, cy) && bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 10s)) {
      std::fprintf(stderr, "floor: the control window did not come back\n");
      bench::exit_with_children(1);
    }
    shown.push_back(bench::ms_since(t0));
    std::this_thread::sleep_for(500ms);
    on_main([] {
      gtk_widget_hide(g_control_window);
      return 0;
    });
    screen.wait([&] { return !bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 10s);
    std::this_thread::sleep_for(300ms);
  }
  bench::figure("fig:key_f11_paint_ms", bench::median(shown));

  // The overlay with the stand-in's sticker page.
  if (!stickers_url.empty()) {
    overlay_on(stickers_url);
    bench::moving_overlay_figures("overlay_stickers");
  }
  bench::exit_with_children(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: floor OVERLAY_URL WARM_RUNS CALLS [program|gl|cpu] [STICKERS_URL] [stickers]\n");
    return 2;
  }
  XInitThreads();
  if (argc > 4) g_path = argv[4];
  // GDK's paint buffers too are part of the program's path (render_path.hpp).
  if (g_path == "program") {
    if (!shell::gtk::init_gtk_on_rendering_path(&argc, &argv)) return 1;
  } else {
    gtk_init(&argc, &argv);
  }
  g_assets = context::embedded_assets();
  build_control();
  const std::string stickers = argc > 5 ? argv[5] : "";
  const bool stickers_only = argc > 6 && std::string_view(argv[6]) == "stickers";
  std::thread(scenario, std::string(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), stickers, stickers_only).detach();
  gtk_main();
  return 0;
}
