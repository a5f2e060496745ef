// The program under measurement (a benchmark, not a test): the real start-up — the same builder,
// facilities, setup hook and command dispatcher as the shipped binary — with a scenario thread
// that prints the figures floor.cpp prints, plus the hotkey path: keys to pixels (F8 → the on-screen
// text, F9 → the overlay on and off, F11 → the control window) and the overlay's idle cost. compare.sh
// runs both side by side. Usage: compare_app OVERLAY_URL WARM_RUNS CALLS ROUND_TRIPS [STICKERS_URL]
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>

#include "app/lib.hpp"
#include "app/state.hpp"
#include "context/context.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_switch.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "support/panic.hpp"
#include "shell/gtk/main_thread.hpp"

#include <gdk/gdkx.h>

#include "compare_probe.hpp"

namespace {

using namespace veyrola;
using namespace std::chrono_literals;

std::atomic<double> g_first_script_ms{0};
std::mutex g_calls_mutex;
// Arrivals of the page's calls at the dispatcher, by command.
std::map<std::string, std::vector<bench::Clock::time_point>> g_calls;

void clear_calls() {
  std::lock_guard lock(g_calls_mutex);
  g_calls.clear();
}
size_t call_count(const std::string& command) {
  std::lock_guard lock(g_calls_mutex);
  auto it = g_calls.find(command);
  return it == g_calls.end() ? 0 : it->second.size();
}

// The longest the main loop kept a 5 ms timer waiting while the watch ran (ms): how long nothing
// else (a hotkey, a frame) could have been handled.
class StallWatch {
 public:
  void start() {
    shell::gtk::invoke_sync([&] {
      worst_ = 0;
      due_ = bench::Clock::now() + 5ms;
      id_ = g_timeout_add(5, &StallWatch::tick, this);
    });
  }
  double stop() {
    shell::gtk::invoke_sync([&] { g_source_remove(id_); });
    return worst_;
  }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallWatch*>(data);
    const auto now = bench::Clock::now();
    self->worst_ = std::max(self->worst_, std::chrono::duration<double, std::milli>(now - self->due_).count());
    self->due_ = now + 5ms;
    return G_SOURCE_CONTINUE;
  }
  guint id_ = 0;
  bench::Clock::time_point due_;
  double worst_ = 0;  // main thread
};

std::string run_js(WebKitWebView* view, const std::string& body) {
  std::promise<std::string> answer;
  auto future = answer.get_future();
  shell::gtk::post([&] {
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          std::string text = error ? std::string("error: ") + error->message : "null";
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
  });
  return future.get();
}

// The overlay's web views seen on screen during the growth phase that are not yet freed (told by
// data the view holds, which goes only when the view is finalized; a weak reference would be told
// already when the view is destroyed, while others may still hold it).
std::atomic<int> g_views_alive{0};
std::set<WebKitWebView*> g_views_watched;  // main thread only

void watch_overlay_view(shell::gtk::GtkShellApp& app) {
  shell::gtk::invoke_sync([&] {
    auto window = std::dynamic_pointer_cast<shell::gtk::GtkShellWindow>(app.get_window("overlay"));
    WebKitWebView* view = window ? window->web_view() : nullptr;
    if (!view || !g_views_watched.insert(view).second) return;
    ++g_views_alive;
    g_object_set_data_full(G_OBJECT(view), "bench-watch", view, +[](gpointer gone) {
      g_views_watched.erase(static_cast<WebKitWebView*>(gone));
      --g_views_alive;
    });
  });
}

// The tree's memory once the page has settled (the engine frees some of a page's memory a while
// after it has gone).
bench::TreeMemory settled_memory() {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return bench::tree_memory();
}

// What the tree kept per step between two readings (KiB of PSS per step, by kind and in all, and of RSS).
void growth_figures(const std::string& name, const bench::TreeMemory& before, const bench::TreeMemory& after, int steps) {
  for (const auto& [kind, mib] : after.pss) {
    const double was = before.pss.count(kind) ? before.pss.at(kind) : 0;
    bench::figure("fig:" + name + "_" + kind + "_kib", (mib - was) * 1024 / steps);
  }
  bench::figure("fig:" + name + "_kib", (after.total_pss() - before.total_pss()) * 1024 / steps);
  bench::figure("fig:" + name + "_rss_kib", (after.total_rss() - before.total_rss()) * 1024 / steps);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void scenario(shell::gtk::GtkShellApp* app, std::string url, int warm_runs, int calls, int round_trips,
              std::string stickers_url) {
  auto state = app->state<app::AppState>();
  auto control = std::dynamic_pointer_cast<shell::gtk::GtkShellWindow>(app->get_window("control"));
  WebKitWebView* view = control->web_view();
  bench::Screen screen;
  unsigned long xid = 0;
  shell::gtk::invoke_sync([&] { xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(control->gtk_window()))); });
  int cx = 0, cy = 0;
  // The point is looked up again on every poll: the window manager places the window after it maps.
  if (!screen.wait([&] { return screen.background_point_of(xid, cx, cy) && bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 60s)) {
    std::fprintf(stderr, "compare_app: the control page never painted (pixel %06lx at %d,%d)\n", screen.pixel(cx, cy), cx, cy);
    bench::exit_with_children(1);
  }
  bench::figure("fig:start_first_paint_ms", bench::ms_since_process_start());
  screen.wait([] { return g_first_script_ms.load() != 0; }, 20s);
  bench::figure("fig:start_first_script_ms", g_first_script_ms.load());

  std::this_thread::sleep_for(3s);
  bench::figure("fig:pss_idle_mib", bench::tree_pss_mib());

  // GROWTH_ONLY set: the growth phase and the sticker page alone.
  const bool all = std::getenv("GROWTH_ONLY") == nullptr;
  // Bridge: app_env through the page's own path; the dispatcher's clock gives the per-call gaps.
  if (all) run_js(view, bench::calls_script(bench::kRelayedAppEnvCall, 100));
  auto bridge = [&](const std::string& name) {
    clear_calls();
    double total = std::atof(run_js(view, bench::calls_script(bench::kRelayedAppEnvCall, calls)).c_str());
    std::vector<double> gaps;
    {
      std::lock_guard lock(g_calls_mutex);
      auto& stamps = g_calls["app_env"];
      for (size_t i = 1; i < stamps.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    bench::figure("fig:" + name + "_mean_ms", total / calls);
    bench::figure("fig:" + name + "_p50_ms", bench::quantile(gaps, 0.5));
    bench::figure("fig:" + name + "_p99_ms", bench::quantile(gaps, 0.99));
  };
  if (all) {
    bridge("bridge");
    // Again without the page's animation frames (the window's look is not measured after this).
    run_js(view, bench::kStopPageLoops);
    bridge("bridge_still");
  }

  // Overlay: ENABLE (confirm_overlay, on this worker as the dispatcher runs it) to stickers on screen.
  bench::OverlayMark mark;
  auto shown = [&] { return bench::is_overlay_mark(screen.pixel(32, 32)); };
  auto painted_after = [&](bench::Clock::time_point t0) {
    if (!screen.wait([&] { return mark.painted_anew(screen.pixel(32, 32)); }, 30s)) {
      std::fprintf(stderr, "compare_app: the overlay never painted\n");
      bench::exit_with_children(1);
    }
    return bench::ms_since(t0);
  };
  auto enable = [&] {
    auto t0 = bench::Clock::now();
    if (auto ok = overlay::confirm_overlay(*app, *state, url, 0); !ok) {
      std::fprintf(stderr, "compare_app: confirm_overlay failed: %s\n", ok.error().c_str());
      bench::exit_with_children(1);
    }
    return painted_after(t0);
  };
  auto off = [&] {
    (void)overlay::close_overlay(*app);
    screen.wait([&] { return !shown() && !app->get_window("overlay"); }, 10s);
    std::this_thread::sleep_for(300ms);
  };
  if (all) {
  bench::figure("fig:overlay_cold_ms", enable());
  std::vector<double> warm;
  for (int i = 0; i < warm_runs; ++i) {
    off();
    warm.push_back(enable());
  }
  bench::figure("fig:overlay_warm_ms", bench::median(warm));

  // F9 off: the "OVERLAY DISABLED" text on screen, then the window gone (the goodbye delay of 750 ms
  // closes it); F9 on, 300 ms or 1.5 s after: the page on screen again.
  std::vector<double> f9, f9_paused, f9_text, f9_gone, f9_stall;
  StallWatch stalls;
  auto f9_round_trip = [&](std::chrono::milliseconds gap, std::vector<double>& on) {
    // The last F9 on's "OVERLAY ENABLED" has faded by now (it shows for 1.1 s): on the same pill its
    // background would not change when the text does.
    std::this_thread::sleep_for(1500ms);
    const unsigned long before = bench::settled_pixel(screen, bench::kOsdX, bench::kOsdY);
    stalls.start();
    auto off_at = bench::Clock::now();
    screen.press(XK_F9);
    f9_text.push_back(bench::ms_until_changed(screen, bench::kOsdX, bench::kOsdY, before, off_at));
    screen.wait([&] { return !shown(); }, 10s);
    f9_gone.push_back(bench::ms_since(off_at) - 750);
    screen.wait([&] { return !app->get_window("overlay"); }, 10s);
    f9_stall.push_back(stalls.stop());
    std::this_thread::sleep_for(gap);
    auto t0 = bench::Clock::now();
    screen.press(XK_F9);
    on.push_back(painted_after(t0));
  };
  for (int i = 0; i < std::max(1, warm_runs / 2); ++i) f9_round_trip(300ms, f9);
  for (int i = 0; i < std::max(1, warm_runs / 2); ++i) f9_round_trip(1500ms, f9_paused);
  bench::figure("fig:overlay_f9_warm_ms", bench::median(f9));
  bench::figure("fig:overlay_f9_paused_ms", bench::median(f9_paused));
  bench::figure("fig:key_f9_off_text_ms", bench::median(f9_text));
  bench::figure("fig:key_f9_off_gone_ms", bench::median(f9_gone));
  bench::figure("fig:key_f9_off_stall_ms", bench::median(f9_stall));
  std::this_thread::sleep_for(1s);
  bench::figure("fig:pss_overlay_mib", bench::tree_pss_mib());

  // F8 → the "MUTED" / "UNMUTED" text on screen in the overlay (each after the last one faded out).
  std::vector<double> f8;
  for (int i = 0; i < 6; ++i) {
    const unsigned long before = bench::settled_pixel(screen, bench::kOsdX, bench::kOsdY);
    auto t0 = bench::Clock::now();
    screen.press(XK_F8);
    f8.push_back(bench::ms_until_changed(screen, bench::kOsdX, bench::kOsdY, before, t0));
  }
  bench::figure("fig:key_f8_osd_ms", bench::median(f8));
  (void)bench::settled_pixel(screen, bench::kOsdX, bench::kOsdY);

  // The overlay on with the control window hidden, as while the user plays.
  bench::overlay_cpu_figure("overlay_idle_cpu");

  // F11 → the control window painted (it closes the overlay); ENABLE hides the window again.
  std::vector<double> f11;
  for (int i = 0; i < 3; ++i) {
    auto t0 = bench::Clock::now();
    screen.press(XK_F11);
    if (!screen.wait([&] { return screen.background_point_of(xid, cx, cy) && bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 10s)) {
      std::fprintf(stderr, "compare_app: F11 did not bring the control window back\n");
      bench::exit_with_children(1);
    }
    f11.push_back(bench::ms_since(t0));
    std::this_thread::sleep_for(500ms);
    (void)enable();
    screen.wait([&] { return !bench::is_control_page_pixel(screen.pixel(cx, cy)); }, 10s);
    std::this_thread::sleep_for(300ms);
  }
  bench::figure("fig:key_f11_paint_ms", bench::median(f11));

  // Hotkeys: F8 → the page's handler (its toggle_mute call) and → the settings file written.
  const auto settings_file = app->paths().config_dir / "settings.json";
  std::vector<double> to_handler, to_file;
  for (int i = 0; i < 10; ++i) {
    clear_calls();
    const std::string before = read_file(settings_file);
    auto t0 = bench::Clock::now();
    screen.press(XK_F8);
    screen.wait([] { return call_count("toggle_mute") > 0; }, 5s);
    to_handler.push_back(bench::ms_since(t0));
    screen.wait([&] { return read_file(settings_file) != before; }, 5s);
    to_file.push_back(bench::ms_since(t0));
    std::this_thread::sleep_for(200ms);
  }
  bench::figure("fig:hotkey_to_handler_ms", bench::median(to_handler));
  bench::figure("fig:hotkey_to_file_ms", bench::median(to_file));
  }

  // Growth: F9 round trips (each waits for the overlay gone and for its page painted anew) after a
  // warm-up; what the process tree kept, by kind of process, and the overlay's web views that were
  // let go but never freed. Then page calls.
  if (round_trips > 0) {
    off();
    (void)enable();
    auto round_trip = [&] {
      screen.press(XK_F9);
      screen.wait([&] { return !app->get_window("overlay"); }, 10s);
      std::this_thread::sleep_for(300ms);
      screen.press(XK_F9);
      (void)painted_after(bench::Clock::now());
    };
    for (int i = 0; i < 10; ++i) round_trip();
    const auto before = settled_memory();
    for (int i = 0; i < round_trips; ++i) {
      round_trip();
      watch_overlay_view(*app);
    }
    growth_figures("f9_growth", before, settled_memory(), round_trips);
    // The one on screen lives on; any other was let go and is still there.
    bench::figure("fig:f9_views_kept", g_views_alive.load() - 1);
    const auto before_calls = bench::tree_memory();
    run_js(view, bench::calls_script(bench::kRelayedAppEnvCall, 10000));
    growth_figures("calls_growth", before_calls, settled_memory(), 10000);
    bench::figure("fig:pss_after_mib", bench::tree_pss_mib());
  }

  // The overlay on with the stand-in's sticker page (moving stickers with shadows, a sound).
  if (!stickers_url.empty()) {
    off();
    if (auto ok = overlay::confirm_overlay(*app, *state, stickers_url, 0); !ok) {
      std::fprintf(stderr, "compare_app: confirm_overlay failed: %s\n", ok.error().c_str());
      bench::exit_with_children(1);
    }
    bench::moving_overlay_figures("overlay_stickers");
  }
  bench::exit_with_children(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: compare_app OVERLAY_URL WARM_RUNS CALLS ROUND_TRIPS [STICKERS_URL]\n");
    return 2;
  }
  XInitThreads();
  install_panic_hook();
  std::string url = argv[1];
  int warm_runs = std::atoi(argv[2]), calls = std::atoi(argv[3]), round_trips = std::atoi(argv[4]);
  std::string stickers_url = argc > 5 ? argv[5] : "";
  auto ctx = app::build_context_on_big_stack([] { return context::generated_context(context::embedded_assets()); });
  auto builder = app::make_builder();
  builder.setup_hook = [url, warm_runs, calls, round_trips, stickers_url, setup = builder.setup_hook](shell::App& app) {
    auto ok = setup(app);
    auto* gtk_app = dynamic_cast<shell::gtk::GtkShellApp*>(&app);
    std::thread(scenario, gtk_app, url, warm_runs, calls, round_trips, stickers_url).detach();
    return ok;
  };
  builder.invoke_handler = [invoke = builder.invoke_handler](shell::App& app, shell::Invoke& call) {
    if (g_first_script_ms.load() == 0) g_first_script_ms = bench::ms_since_process_start();
    {
      std::lock_guard lock(g_calls_mutex);
      g_calls[call.command].push_back(bench::Clock::now());
    }
    return invoke(app, call);
  };
  shell::run_application(std::move(builder), std::move(ctx));
}
