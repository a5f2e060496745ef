// Hotkey benchmark (not a test): how long F8 takes, from the key press to the control page's
// command reaching the native side, while the overlay shows a quiet page and while it shows a page
// that floods the page bridge with 20 MB requests 30 times a second. The path is the program's:
// the global key grab, the hotkey event to the control page (a local page of the app's own scheme,
// with the relay), its command back through the bridge; the overlay is the program's own window on
// the same main thread. Prints, per page, the median, the fastest and slowest and the quartiles of
// the presses, and the ratio of the medians.
// Run under a desktop with a compositing manager: tests/bench/f8_flood.sh
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "overlay/overlay.hpp"
#include "support/scripted_server.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

using namespace std::chrono_literals;
using veyrola::testing::GtkHarness;
using Clock = std::chrono::steady_clock;

namespace {

// The control page: each hotkey action is answered with a command, as the product's page does.
const std::string kControlPage = R"(<!doctype html><title>control</title><script>
let n = 0;
document.addEventListener('vyr-event', (e) => {
  const d = JSON.parse(e.detail);
  if (d.event === 'hotkey-action')
    document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: (++n) + ' ' + JSON.stringify({cmd: 'toggle_mute', args: {}})}));
});
</script>)";

const std::string kQuietPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<div style=\"position:absolute;left:20px;top:20px;width:80px;height:80px;background:#ff2d8b\"></div></body></html>";

// What the hostile sticker page "flood" does (tests/service/routes_hostile.py).
const std::string kFloodPage = kQuietPage + R"(<script>
const big = 'x'.repeat(20 << 20);
let n = 0;
setInterval(() => document.dispatchEvent(new CustomEvent('vyr-invoke',
  {detail: (++n) + ' {"cmd":"app_env","args":{"pad":"' + big + '"}}'})), 33);
</script>)";

Clock::time_point g_arrived;
bool g_waiting = false;

struct Figures {
  double median, min, max, q1, q3;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)]; };
  return {at(0.5), v.front(), v.back(), at(0.25), at(0.75)};
}

// One F8 press (XTest, as a real key), timed until the page's command has arrived; none if it did
// not arrive within 30 s.
std::optional<double> press_f8(Display* d) {
  const KeyCode f8 = XKeysymToKeycode(d, XK_F8);
  g_waiting = true;
  const auto start = Clock::now();
  XTestFakeKeyEvent(d, f8, True, CurrentTime);
  XTestFakeKeyEvent(d, f8, False, CurrentTime);
  XFlush(d);
  while (g_waiting && Clock::now() - start < 30s) g_main_context_iteration(nullptr, TRUE);
  if (g_waiting) return std::nullopt;
  return std::chrono::duration<double, std::milli>(g_arrived - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 30;
  veyrola::testing::HarnessOptions options;
  options.files = {{"/index.html", kControlPage}};
  options.facilities = {veyrola::shell::Facility::GlobalShortcut};
  options.invoke_handler = [](veyrola::shell::App&, veyrola::shell::Invoke& call) {
    if (call.command != "toggle_mute") return false;
    g_arrived = Clock::now();
    g_waiting = false;
    call.responder->resolve(veyrola::shell::Json(true));
    return true;
  };
  auto& app = GtkHarness::app(options);
  auto control = GtkHarness::open_page(app, "control", "index.html", 607, 823);
  if (!control) {
    std::fprintf(stderr, "the control page did not load\n");
    return 1;
  }
  auto registered = app.global_shortcut().register_shortcut(
      "F8", [](veyrola::shell::App& a, const std::string&, veyrola::shell::ShortcutState s) {
        if (s == veyrola::shell::ShortcutState::Pressed) (void)a.emit("hotkey-action", veyrola::shell::Json("Mute"));
      });
  if (!registered) {
    std::fprintf(stderr, "F8 could not be grabbed: %s\n", registered.error().c_str());
    return 1;
  }
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

  const struct {
    const char* name;
    const std::string& page;
  } pages[] = {{"quiet", kQuietPage}, {"flooding", kFloodPage}};
  std::vector<Figures> results;
  for (const auto& p : pages) {
    veyrola::testing::ScriptedServer server([&](const std::string&) {
      return std::vector<veyrola::testing::Step>{veyrola::testing::ScriptedServer::response(
          200, "OK", p.page, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
    });
    if (auto shown = veyrola::overlay::show_overlay(app, server.url("/overlay"), 0, 100, 100, false); !shown) {
      std::fprintf(stderr, "the overlay was not shown: %s\n", shown.error().c_str());
      return 1;
    }
    auto overlay = app.get_window("overlay");
    if (!overlay || !GtkHarness::wait_loaded(*overlay)) {
      std::fprintf(stderr, "the overlay page did not load\n");
      return 1;
    }
    GtkHarness::pump_for(3s);  // the page is well into whatever it does
    std::vector<double> times;
    for (int i = 0; i < presses + 3; ++i) {
      auto t = press_f8(d);
      if (!t) {
        std::fprintf(stderr, "F8 got no answer within 30 s (%s page)\n", p.name);
        return 1;
      }
      if (i >= 3) times.push_back(*t);  // the first presses warm the path up
      GtkHarness::pump_for(150ms);
    }
    const auto f = figures(times);
    results.push_back(f);
    std::printf("f8_latency_ms %-8s median %.1f (quartiles %.1f-%.1f, min %.1f, max %.1f, presses %zu)\n", p.name,
                f.median, f.q1, f.q3, f.min, f.max, times.size());
    (void)veyrola::overlay::close_overlay(app);
    GtkHarness::pump_until([&] { return !app.get_window("overlay"); });
  }
  const double ratio = results[1].median / results[0].median;
  // Medians of a few milliseconds move by a millisecond from run to run: the ratio means little then.
  const bool unstable = results[0].q3 - results[0].q1 > results[0].median * 0.5;
  std::printf("f8_latency flooding/quiet median ratio %.2f%s\n", ratio, unstable ? " (unstable: the quiet spread is wide)" : "");
  (void)app.global_shortcut().unregister_all();
  return 0;
}
