// Overlay benchmark (not a test): the time from `confirm_overlay` to the overlay's first paint on
// screen, i.e. until the page's opaque marker shows in the X server's framebuffer in its colour of
// this load. The first run includes starting WebKit's helper processes; later runs reuse them.
// Run under a desktop session: tests/bench/overlay_paint.sh
// Environment: GAP (ms between the overlay gone and the next `confirm_overlay`, 200), READY (set:
// each close is F9's — the window readies its next view, then closes 750 ms later).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/state.hpp"
#include "compare_probe.hpp"
#include "integration/harness.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_switch.hpp"
#include "support/scripted_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

using namespace std::chrono_literals;
using veyrola::testing::GtkHarness;

namespace {

unsigned long pixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
  if (image) XDestroyImage(image);
  return p & 0xFFFFFF;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  veyrola::testing::ScriptedServer server([](const std::string&) {
    return std::vector<veyrola::testing::Step>{veyrola::testing::ScriptedServer::response(
        200, "OK", veyrola::bench::kOverlayPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  auto& app = GtkHarness::app();
  auto state = std::make_shared<veyrola::app::AppState>(veyrola::app::Settings{});
  app.manage(state);
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

  veyrola::bench::OverlayMark mark;
  const auto gap = std::chrono::milliseconds(std::getenv("GAP") ? std::atoi(std::getenv("GAP")) : 200);
  const bool ready = std::getenv("READY") != nullptr;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (auto ok = veyrola::overlay::confirm_overlay(app, *state, server.url("/p"), 0); !ok) {
      std::fprintf(stderr, "confirm_overlay failed: %s\n", ok.error().c_str());
      return 1;
    }
    if (!GtkHarness::pump_until([&] { return mark.painted_anew(pixel(d, 32, 32)); }, 30s)) {
      std::fprintf(stderr, "the overlay never painted\n");
      return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s_confirm_to_first_paint_ms %.1f\n", i == 0 ? "cold" : "warm", ms);
    if (ready) {
      (void)app.get_window("overlay")->ready_successor();
      GtkHarness::pump_for(750ms);
    }
    (void)veyrola::overlay::close_overlay(app);
    GtkHarness::pump_until([&] { return app.get_window("overlay") == nullptr && !veyrola::bench::is_overlay_mark(pixel(d, 32, 32)); }, 10s);
    GtkHarness::pump_for(gap);
  }
  return 0;
}
