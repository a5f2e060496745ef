// The overlay window and its page scripts against real GTK/WebKitGTK windows on X11.
#include <gtest/gtest.h>

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "harness.hpp"
#include "overlay/monitors.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_switch.hpp"
#include "overlay/page_scripts.hpp"
#include "services/session_store.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_server.hpp"
#include "support/stand_in.hpp"
#include "support/web_processes.hpp"

// Xlib defines `Status` as a macro: its headers come after every header that uses the name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "compositor.hpp"  // Xlib too

namespace veyrola {
namespace {

using testing::GtkHarness;
using namespace std::chrono_literals;
using nlohmann::json;

// The remote overlay page: transparent except for a blue square at its top-left corner; it counts
// the clicks it gets.
const std::string kOverlayPage =
    "<!doctype html><html style=\"background:transparent\"><head><title>overlay</title></head>"
    "<body style=\"margin:0;background:transparent\">"
    "<div id=\"box\" style=\"position:absolute;left:0;top:0;width:100px;height:100px;background:#0000ff\"></div>"
    "<script>window.__clicks=0;addEventListener('mousedown',()=>window.__clicks++);</script></body></html>";
// The window below the overlay: all green, counting its clicks.
const std::string kBelowPage =
    "<!doctype html><html><body style=\"margin:0;background:#00ff00;height:100vh\">"
    "<script>window.__clicks=0;addEventListener('mousedown',()=>window.__clicks++);</script></body></html>";

// The overlay is only shown where a compositing manager runs.
shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.files = {{"/index.html", kBelowPage}};
  auto& a = GtkHarness::app(o);
  static const bool composited = testing::Compositor::instance().ensure();
  EXPECT_TRUE(composited) << "picom did not start";
  return a;
}

struct PageServer {
  testing::ScriptedServer server{[](const std::string&) {
    return std::vector<testing::Step>{
        testing::ScriptedServer::response(200, "OK", kOverlayPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  }};
  std::string url() const { return server.url("/overlay/page"); }
};

shell::gtk::GtkShellWindow& gtk_window(shell::Window& w) { return dynamic_cast<shell::gtk::GtkShellWindow&>(w); }
Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
::Window xid(shell::Window& w) {
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk_window(w).gtk_window())));
}

std::vector<std::string> atom_names(::Window w, const char* property) {
  Display* d = x_display();
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success && data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      out.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return out;
}

std::vector<long> longs(::Window w, const char* property) {
  Display* d = x_display();
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data) {
    auto* values = reinterpret_cast<long*>(data);
    out.assign(values, values + count);
    XFree(data);
  }
  return out;
}

struct Geometry {
  int x, y;
  unsigned width, height;
  bool operator==(const Geometry&) const = default;
};
Geometry geometry(::Window w) {
  Display* d = x_display();
  ::Window root, child;
  int x, y;
  unsigned width, height, border, depth;
  XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  return {x, y, width, height};
}

std::shared_ptr<shell::Window> open_below_window() {
  if (auto existing = app().get_window("below")) return existing;
  shell::WebviewWindowOptions o;
  o.label = "below";
  o.url = "index.html";
  o.decorations = false;
  o.width = 1920;
  o.height = 1080;
  auto w = app().build_window(o);
  EXPECT_TRUE(w) << w.error();
  EXPECT_TRUE((*w)->set_position({0, 0}));
  EXPECT_TRUE(GtkHarness::wait_loaded(**w));
  return *w;
}

std::shared_ptr<shell::Window> show_and_load(const std::string& url, std::uint64_t monitor, std::uint8_t opacity = 100,
                                             std::uint8_t volume = 100, bool muted = false) {
  auto ok = overlay::show_overlay(app(), url, monitor, opacity, volume, muted);
  EXPECT_TRUE(ok) << ok.error();
  auto w = app().get_window("overlay");
  EXPECT_TRUE(w);
  if (!w) return nullptr;
  EXPECT_TRUE(GtkHarness::wait_loaded(*w));
  return w;
}

json js(shell::Window& w, const std::string& body) {
  auto r = GtkHarness::run_js(w, body);
  EXPECT_TRUE(r) << r.error() << "\n" << body;
  return r ? json::parse(*r) : json();
}

// Runs until the window is gone or the time is up.
bool wait_closed() {
  return GtkHarness::pump_until([] { return app().get_window("overlay") == nullptr; }, 10s);
}

TEST(OverlayWindow, XPropertiesPlacementAndClickThrough) {
  PageServer page;
  auto below = open_below_window();
  auto overlay = show_and_load(page.url(), 0);
  ASSERT_TRUE(overlay);
  ::Window w = xid(*overlay);

  // No window manager handles it (so none frames, tiles, lists or focuses it), and compositors
  // that focus such windows by their kind leave a notification alone.
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x_display(), w, &attributes));
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(atom_names(w, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
  auto hints = longs(w, "WM_HINTS");  // flags, input, …
  ASSERT_GE(hints.size(), 2u);
  EXPECT_TRUE(hints[0] & InputHint);
  EXPECT_EQ(hints[1], 0);  // takes no keyboard input

  auto monitors = app().available_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto& m = monitors->front();
  Geometry expected{m.position.x, m.position.y, m.size.width, m.size.height};
  EXPECT_TRUE(GtkHarness::pump_until([&] { return geometry(w) == expected; }, 5s))
      << geometry(w).x << "," << geometry(w).y << " " << geometry(w).width << "x" << geometry(w).height;

  // The input shape is empty, and stays so after the window is shown again.
  ASSERT_TRUE(overlay->show());
  GtkHarness::pump_for(200ms);
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x_display(), w, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  EXPECT_EQ(count, 0);

  // A click at the overlay's centre reaches the window below it.
  std::string click = "xdotool mousemove " + std::to_string(m.position.x + m.size.width / 2) + " " +
                      std::to_string(m.position.y + m.size.height / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return js(*below, "return window.__clicks;") == 1; }, 5s));
  EXPECT_EQ(js(*overlay, "return window.__clicks;"), 0);

  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// Page side: the audio script in the real engine. Real (native) values are read through the
// accessors of a sub-frame, where the script is not installed.
const std::string kNative =
    "const f = document.body.appendChild(document.createElement('iframe'));"
    "const P = f.contentWindow.HTMLMediaElement.prototype;"
    "const realVolume = (e) => Object.getOwnPropertyDescriptor(P, 'volume').get.call(e);"
    "const realMuted = (e) => Object.getOwnPropertyDescriptor(P, 'muted').get.call(e);";

TEST(OverlayPage, MasterVolumeScalesWhatSoundsAndThePageReadsItsOwnValues) {
  PageServer page;
  auto overlay = show_and_load(page.url(), 0, 100, 100, false);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(js(*overlay, "return [window.__vyrAudioInstalled, typeof window.__vyrSetAudio];"), json({true, "function"}));
  // The script is not installed in sub-frames.
  EXPECT_EQ(js(*overlay, kNative + "return typeof f.contentWindow.__vyrSetAudio;"), "undefined");

  ASSERT_TRUE(js(*overlay,
                 "window.plain = document.createElement('audio'); plain.volume = 0.8;"
                 "window.quiet = document.createElement('audio'); quiet.muted = true;"
                 "window.routedCtx = new AudioContext(); window.routed = new Audio(); routed.volume = 0.8;"
                 "routedCtx.createMediaElementSource(routed);"
                 "document.body.insertAdjacentHTML('beforeend', '<audio id=\"marked\" muted></audio>');"
                 "window.marked = document.getElementById('marked'); marked.play().catch(() => {});"
                 "window.auto = document.body.appendChild(document.createElement('audio')); auto.dispatchEvent(new Event('play')); return true;")
                  .is_boolean());
  ASSERT_TRUE(overlay::apply_audio(*overlay, 50, false));
  auto v = js(*overlay, kNative +
                            "return [plain.volume, realVolume(plain), routed.volume, realVolume(routed),"
                            " routedCtx.destination.gain.value, routedCtx.destination instanceof GainNode,"
                            " 'maxChannelCount' in routedCtx.destination, realVolume(auto)];");
  ASSERT_EQ(v.size(), 8u) << v.dump();
  EXPECT_NEAR(v[7].get<double>(), 0.5, 1e-6);  // an element that started by itself is scaled too
  EXPECT_NEAR(v[0].get<double>(), 0.8, 1e-6);  // the page reads back its own value…
  EXPECT_NEAR(v[1].get<double>(), 0.4, 1e-6);  // …and it sounds at 0.8 × 0.5
  EXPECT_NEAR(v[2].get<double>(), 0.8, 1e-6);
  EXPECT_NEAR(v[3].get<double>(), 0.8, 1e-6);  // routed: scaled once, by the gain below
  EXPECT_NEAR(v[4].get<double>(), 0.5, 1e-6);
  EXPECT_EQ(v[5], true);
  EXPECT_EQ(v[6], false);

  // Master mute mutes everything; unmuting gives each element back the page's own value.
  ASSERT_TRUE(overlay::apply_audio(*overlay, 50, true));
  EXPECT_EQ(js(*overlay, kNative + "return [realMuted(plain), realMuted(quiet), routedCtx.destination.gain.value];"),
            json({true, true, 0}));
  ASSERT_TRUE(overlay::apply_audio(*overlay, 50, false));
  EXPECT_EQ(js(*overlay, kNative + "return [realMuted(plain), realMuted(quiet), plain.muted, quiet.muted,"
                                   " realMuted(marked), marked.muted];"),
            json({false, true, false, true, true, true}));

  // A reload starts from the last master volume, not the one baked at creation (100).
  ASSERT_TRUE(overlay::apply_audio(*overlay, 30, false));
  EXPECT_EQ(js(*overlay, "return sessionStorage.getItem('__vyrAudioState');"), R"({"volume":0.3,"muted":false})");
  ASSERT_TRUE(overlay->eval("location.reload()"));
  GtkHarness::pump_for(300ms);
  ASSERT_TRUE(GtkHarness::wait_loaded(*overlay));
  auto after = js(*overlay, kNative + "const e = new Audio(); e.volume = 1; return realVolume(e);");
  EXPECT_NEAR(after.get<double>(), 0.3, 1e-6);

  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

TEST(OverlayPage, OpacityAndOnScreenText) {
  PageServer page;
  auto overlay = show_and_load(page.url(), 0, 55);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(js(*overlay, "return getComputedStyle(document.documentElement).opacity;"), "0.55");
  ASSERT_TRUE(overlay::show_osd(*overlay, "say \"hi\" \\ <b>"));
  EXPECT_EQ(js(*overlay, "const e = document.getElementById('vyr-osd');"
                         "return [e.textContent, e.style.opacity, e.style.position, e.style.zIndex];"),
            json({"say \"hi\" \\ <b>", "1", "fixed", "2147483647"}));
  EXPECT_TRUE(GtkHarness::pump_until(
      [&] { return js(*overlay, "return document.getElementById('vyr-osd').style.opacity;") == "0"; }, 5s));
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

unsigned long root_pixel(int x, int y) {
  Display* d = x_display();
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
  if (image) XDestroyImage(image);
  return p & 0xFFFFFF;
}

// "hidden", "off screen" (mapped, wholly outside the root window) or "on screen".
std::string screen_state(::Window w) {
  Display* d = x_display();
  XWindowAttributes a{}, root{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return "hidden";
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
  const bool off = a.x >= root.width || a.y >= root.height || a.x + a.width <= 0 || a.y + a.height <= 0;
  return off ? "off screen" : "on screen";
}

// Transparent page areas show what lies below, once a compositing manager runs.
TEST(OverlayWindow, TransparentAreasShowTheWindowBelowUnderACompositor) {
  app();
  PageServer page;
  auto below = open_below_window();
  auto overlay = show_and_load(page.url(), 0);
  ASSERT_TRUE(overlay);
  // Blue where the page draws, green (the window below) where it is transparent.
  EXPECT_TRUE(GtkHarness::pump_until([&] { return root_pixel(50, 50) == 0x0000FF && root_pixel(960, 540) == 0x00FF00; }, 10s))
      << std::hex << root_pixel(50, 50) << " " << root_pixel(960, 540);
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// A sticker page: a red square with a shadow that slides 600 px to the right and stays there.
const std::string kSlidingPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<style>#s{position:absolute;left:0;top:200px;width:100px;height:100px;background:#ff0000;"
    "filter:drop-shadow(4px 8px 0 rgba(0,0,0,.4));animation:slide 1.5s linear forwards}"
    "@keyframes slide{from{transform:translateX(0) rotate(0)}to{transform:translateX(600px) rotate(90deg)}}</style>"
    "<div id=\"s\"></div></body></html>";

// What moves leaves nothing behind: once the square has slid away, the ground it crossed shows the
// window below again. (Painting a clear view without the engine's GL compositing, this engine keeps
// every update blended over the last, and the square's path would stay red.)
TEST(OverlayWindow, WhatMovesLeavesNoTrail) {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
    GTEST_SKIP() << "this session turns the engine's GL compositing off for every view";
  app();
  testing::ScriptedServer server{[](const std::string&) {
    return std::vector<testing::Step>{
        testing::ScriptedServer::response(200, "OK", kSlidingPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  }};
  auto below = open_below_window();
  auto overlay = show_and_load(server.url("/overlay/page"), 0);
  ASSERT_TRUE(overlay);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window(*overlay).gtk_window()));
  // Screen pixels of a point of the page (the monitor's top-left corner is the screen's).
  auto at = [&](int x, int y) { return root_pixel(x * scale, y * scale); };
  ASSERT_TRUE(GtkHarness::pump_until([&] { return at(650, 250) == 0xFF0000; }, 30s))
      << "the square never reached its place: " << std::hex << at(650, 250);
  // The ground it crossed, along its middle and along its shadow's band below it.
  auto trail = [&] {
    std::vector<std::string> left;
    for (int y : {250, 305})
      for (int x = 10; x < 560; x += 25)
        if (unsigned long p = at(x, y); p != 0x00FF00) left.push_back(fmt::format("({},{}) {:06x}", x, y, p));
    return left;
  };
  EXPECT_TRUE(GtkHarness::pump_until([&] { return trail().empty(); }, 5s)) << fmt::format("{}", fmt::join(trail(), " "));
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// A page that keeps moving, with a part that never changes (a box at the bottom left).
const std::string kBusyPageWithStill =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<style>#m{position:absolute;left:500px;top:150px;width:96px;height:96px;background:#ff0000;"
    "filter:drop-shadow(2px 4px 0 rgba(0,0,0,.4));animation:bob 1s ease-in-out infinite alternate}"
    "@keyframes bob{from{transform:translateY(-20px) rotate(-8deg)}to{transform:translateY(20px) rotate(8deg)}}"
    "#still{position:absolute;left:20px;top:400px;width:200px;height:60px;background:#0000ff}</style>"
    "<div id=\"m\"></div><div id=\"still\"></div></body></html>";

// The text the program shows over a moving page reaches the screen, and what the page drew before
// stays there meanwhile.
TEST(OverlayWindow, OnScreenTextOverAMovingPageKeepsTheRestOfThePage) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  testing::ScriptedServer server{[](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", kBusyPageWithStill, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  }};
  auto below = open_below_window();
  auto overlay = show_and_load(server.url("/overlay/page"), 0);
  ASSERT_TRUE(overlay);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window(*overlay).gtk_window()));
  auto at = [&](int x, int y) { return root_pixel(x * scale, y * scale); };
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(*overlay).gtk_window(), &width, &height);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return at(120, 430) == 0x0000FF; }, 30s))
      << "the still box never showed: " << std::hex << at(120, 430);
  GtkHarness::pump_for(500ms);
  ASSERT_TRUE(overlay::show_osd(*overlay, "OVERLAY DISABLED"));
  bool lost = false;
  // The pill: at the top, in the middle.
  EXPECT_TRUE(GtkHarness::pump_until([&] {
    lost |= at(120, 430) != 0x0000FF;
    return at(width / 2, 40) != 0x00FF00;
  }, 5s)) << "the text never showed: " << std::hex << at(width / 2, 40);
  GtkHarness::pump_until([&] {
    lost |= at(120, 430) != 0x0000FF;
    return false;
  }, 1500ms);
  EXPECT_FALSE(lost) << "the still box went: " << std::hex << at(120, 430);
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// Without a compositing manager the overlay would black the monitor out: it is refused with a text
// the page shows, and a compositor started afterwards counts at the next try.
TEST(OverlayWindow, IsRefusedWithoutACompositorAndShownOnceOneRuns) {
  app();
  if (!testing::Compositor::instance().stop()) GTEST_SKIP() << "the session's own compositor runs";
  testing::LogCapture logs;
  PageServer page;
  auto refused = overlay::show_overlay(app(), page.url(), 0, 100, 100, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), overlay::kNeedsCompositor);
  EXPECT_FALSE(app().get_window("overlay"));
  EXPECT_TRUE(logs.contains("[veyrola_lib::overlay][WARN] show_overlay: no compositing manager runs on this screen "
                            "\u2014 start one (your desktop's compositor, or picom) and enable the overlay again"));

  ASSERT_TRUE(testing::Compositor::instance().ensure());
  auto overlay = show_and_load(page.url(), 0);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// A loopback listener standing in for the page's live channel to the service.
struct Channel {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  std::uint16_t port = 0;
  Channel() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), len);
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Channel() { close(listener); }
  // The next connection of the page, or -1.
  int accept_within(std::chrono::milliseconds limit) {
    int peer = -1;
    GtkHarness::pump_until([&] { return (peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }, limit);
    return peer;
  }
  // Whether the page's side ended the connection in time.
  static bool ended_within(int peer, std::chrono::milliseconds limit) {
    char buf[4096];
    bool ended = GtkHarness::pump_until([&] {
      ssize_t n;
      while ((n = recv(peer, buf, sizeof buf, 0)) > 0) {
      }
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }, limit);
    close(peer);
    return ended;
  }
};

// Off unloads the page, so its connections end as when the window was destroyed, and the window
// leaves the screen; on again shows the page (in the kept window) transparent and click-through,
// both the first time and the next.
TEST(OverlayWindow, OffEndsThePageConnectionsAndOnAgainIsTransparentAndClickThrough) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  Channel channel;
  const std::string page_html =
      kOverlayPage + "<script>window.__channel = new WebSocket('ws://127.0.0.1:" + std::to_string(channel.port) +
      "/channel');</script>";
  testing::ScriptedServer server([&](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", page_html, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  auto below = open_below_window();
  auto monitors = app().available_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto& m = monitors->front();
  const int cx = m.position.x + static_cast<int>(m.size.width) / 2, cy = m.position.y + static_cast<int>(m.size.height) / 2;
  ::Window first_xid = 0;
  for (const char* round : {"first on", "on again"}) {
    SCOPED_TRACE(round);
    auto overlay = show_and_load(server.url("/overlay/page"), 0);
    ASSERT_TRUE(overlay);
    // On again takes over the kept view and its web process rather than starting new ones.
    if (first_xid) {
      EXPECT_EQ(xid(*overlay), first_xid);
    }
    first_xid = xid(*overlay);
    int peer = channel.accept_within(10s);
    ASSERT_GE(peer, 0) << "the page never opened its channel";
    EXPECT_TRUE(GtkHarness::pump_until([&] { return root_pixel(50, 50) == 0x0000FF && root_pixel(cx, cy) == 0x00FF00; }, 10s))
        << std::hex << root_pixel(50, 50) << " " << root_pixel(cx, cy);
    const int clicks_below = js(*below, "return window.__clicks;").get<int>();
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1").c_str()), 0);
    EXPECT_TRUE(GtkHarness::pump_until([&] { return js(*below, "return window.__clicks;") == clicks_below + 1; }, 5s));
    EXPECT_EQ(js(*overlay, "return window.__clicks;"), 0);

    // The second time as F9 closes it: the view for the next page readied during a goodbye.
    if (std::string_view(round) == "on again") {
      ASSERT_TRUE(overlay->ready_successor());
      GtkHarness::pump_for(750ms);
    }
    ASSERT_TRUE(overlay::close_overlay(app()));
    EXPECT_TRUE(wait_closed());
    EXPECT_TRUE(Channel::ended_within(peer, 5s)) << "the page's channel outlived the overlay";
    EXPECT_TRUE(GtkHarness::pump_until([&] { return root_pixel(50, 50) != 0x0000FF; }, 5s));
    EXPECT_TRUE(GtkHarness::pump_until([&] { return app().has_spare("overlay"); }, 5s));
    // Its window leaves the screen soon after (nothing of it stays over a full-screen game):
    // hidden, or moved wholly off it, where it may wait mapped. It shows nothing meanwhile.
    std::set<unsigned long> seen;
    EXPECT_TRUE(GtkHarness::pump_until([&] {
      seen.insert(root_pixel(cx, cy));
      return screen_state(first_xid) != "on screen";
    }, 6s)) << "the window stayed on the screen";
    EXPECT_EQ(seen, std::set<unsigned long>{0x00FF00}) << "the turned-off window showed something";
  }
}

using testing::web_processes;

// The page of one account: it leaves a trace in its history and in what it stores.
struct AccountPages {
  testing::ScriptedServer server{[](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", kOverlayPage + "<script>window.__account = location.pathname;</script>",
        "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  }};
  std::string url(const std::string& account) const { return server.url("/overlay/" + account); }
  // Shows the account's page and waits until its own document (not the view's first, empty one) runs.
  std::shared_ptr<shell::Window> show(const std::string& account) const {
    auto w = show_and_load(url(account), 0);
    if (w && !GtkHarness::pump_until([&] { return js(*w, "return window.__account || null;") == "/overlay/" + account; }))
      ADD_FAILURE() << "the page of " << account << " did not run";
    return w;
  }
};

// Account B's overlay, shown after A's was turned off, starts afresh: no history to go back to A's
// page (or to its suspended script state), in the web process kept warm for it.
TEST(OverlayWindow, OnAgainStartsWithNoHistoryOfTheLastPageInTheWarmProcess) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  AccountPages pages;
  auto a = pages.show("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(js(*a, "history.pushState({}, '', 'a-more'); return [history.length, window.__account];"), json({2, "/overlay/a"}));
  ASSERT_TRUE(overlay::close_overlay(app()));
  ASSERT_TRUE(wait_closed());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return app().has_spare("overlay"); }, 5s));
  const auto warm = web_processes();
  ASSERT_FALSE(warm.empty());

  auto b = pages.show("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(js(*b, "return [history.length, window.__account];"), json({1, "/overlay/b"}));
  // The last page's own process may still be on its way out (turning the overlay off ends it):
  // what counts is that nothing new started.
  for (int pid : web_processes()) EXPECT_TRUE(warm.count(pid)) << "the overlay started a web process of its own: " << pid;
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// The views a kept window holds besides the one showing its page (a readied successor).
std::vector<WebKitWebView*> other_views(shell::Window& w) {
  std::vector<WebKitWebView*> out;
  GtkWidget* holder = gtk_bin_get_child(GTK_BIN(gtk_window(w).gtk_window()));
  if (!holder || !GTK_IS_CONTAINER(holder)) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(holder));
  for (GList* c = children; c; c = c->next)
    if (WEBKIT_IS_WEB_VIEW(c->data) && c->data != gtk_window(w).web_view()) out.push_back(WEBKIT_WEB_VIEW(c->data));
  g_list_free(children);
  return out;
}

// Turned off, the kept window waits off the screen for a while, still mapped, and is then hidden.
// Turned on again meanwhile it stays up: what was left of that wait does not hide it later.
TEST(OverlayWindow, TheKeptWindowWaitsOffScreenAndIsHiddenLaterUnlessTakenAgain) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  testing::ScriptedServer server([](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", kOverlayPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  auto below = open_below_window();
  auto f9_off = [](shell::Window& overlay) {
    ASSERT_TRUE(overlay.ready_successor());
    GtkHarness::pump_for(750ms);
    ASSERT_TRUE(overlay::close_overlay(app()));
    ASSERT_TRUE(wait_closed());
  };
  auto overlay = show_and_load(server.url("/overlay/page"), 0);
  ASSERT_TRUE(overlay);
  const ::Window w = xid(*overlay);
  f9_off(*overlay);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return screen_state(w) == "off screen"; }, 5s)) << screen_state(w);

  // On again before the wait is over, and left on past its end.
  overlay = show_and_load(server.url("/overlay/page"), 0);
  ASSERT_TRUE(overlay);
  ASSERT_EQ(xid(*overlay), w);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return root_pixel(50, 50) == 0x0000FF; }, 10s));
  std::set<std::string> states;
  GtkHarness::pump_until([&] {
    states.insert(screen_state(w));
    return false;
  }, 11s);
  EXPECT_EQ(states, std::set<std::string>{"on screen"});
  EXPECT_EQ(root_pixel(50, 50), 0x0000FFu);

  // Off again, and left off: hidden in the end.
  f9_off(*overlay);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return screen_state(w) == "off screen"; }, 5s)) << screen_state(w);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return screen_state(w) == "hidden"; }, 15s)) << screen_state(w);
}

// The view for the next page starts beside the page while the page still shows (as during the
// goodbye of a turned-off overlay): drawn clear, it changes nothing on the screen, and when the
// window goes it takes the page's place with the web process it started, no other.
TEST(OverlayWindow, AReadiedSuccessorStartsBesideThePageAndTakesItsPlace) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  GtkHarness::drop_spare(app(), "overlay");
  AccountPages pages;
  auto below = open_below_window();
  auto a = pages.show("a");
  ASSERT_TRUE(a);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return root_pixel(50, 50) == 0x0000FF && root_pixel(300, 300) == 0x00FF00; }, 10s));
  const auto with_page = web_processes();

  ASSERT_TRUE(a->ready_successor());
  std::set<int> started;
  ASSERT_TRUE(GtkHarness::pump_until([&] {
    started.clear();
    for (int pid : web_processes())
      if (!with_page.count(pid)) started.insert(pid);
    return started.size() == 1;
  }, 10s)) << "no web process started for the next page";
  std::vector<WebKitWebView*> readied;
  ASSERT_TRUE(GtkHarness::pump_until([&] {
    readied = other_views(*a);
    return readied.size() == 1 && !webkit_web_view_is_loading(readied.front());
  }, 10s)) << "the successor never loaded its empty page";
  // Its frames are on the screen by now, and the page still shows as it did.
  std::set<unsigned long> corner, middle;
  GtkHarness::pump_until([&] {
    corner.insert(root_pixel(50, 50));
    middle.insert(root_pixel(300, 300));
    return false;
  }, 500ms);
  EXPECT_EQ(corner, std::set<unsigned long>{0x0000FF});
  EXPECT_EQ(middle, std::set<unsigned long>{0x00FF00});
  EXPECT_EQ(js(*a, "return window.__account;"), "/overlay/a");

  ASSERT_TRUE(overlay::close_overlay(app()));
  ASSERT_TRUE(wait_closed());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return app().has_spare("overlay"); }, 5s));
  auto b = pages.show("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(js(*b, "return [history.length, window.__account];"), json({1, "/overlay/b"}));
  for (int pid : web_processes())
    EXPECT_TRUE(with_page.count(pid) || started.count(pid)) << "a web process started after the successor: " << pid;
  EXPECT_TRUE(web_processes().count(*started.begin())) << "the successor's web process is gone";
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// Shown again before it goes (the overlay turned on during its goodbye), the window keeps its page
// and lets the readied successor go, with its web process.
TEST(OverlayWindow, ShownAgainTheWindowLetsItsSuccessorGo) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  GtkHarness::drop_spare(app(), "overlay");
  AccountPages pages;
  auto a = pages.show("a");
  ASSERT_TRUE(a);
  const auto with_page = web_processes();
  ASSERT_TRUE(a->ready_successor());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return web_processes().size() == with_page.size() + 1; }, 10s));
  std::set<int> started;
  for (int pid : web_processes())
    if (!with_page.count(pid)) started.insert(pid);

  ASSERT_TRUE(a->show());
  EXPECT_TRUE(GtkHarness::pump_until([&] { return other_views(*a).empty() && web_processes() == with_page; }, 10s))
      << "the successor's web process outlived it: " << fmt::format("{}", started);
  EXPECT_EQ(js(*a, "return window.__account;"), "/overlay/a");
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// Turned on again, the overlay shows nothing of the last page's last picture while the page loads
// anew: its square, blue at the first load and red at the next, is never seen blue again.
TEST(OverlayWindow, OnAgainShowsNothingOfTheLastPageMeanwhile) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  std::atomic<int> loads{0};
  testing::ScriptedServer server([&](const std::string&) {
    const char* colour = loads++ == 0 ? "#0000ff" : "#ff0000";
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK",
        std::string("<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
                    "<div style=\"position:absolute;left:0;top:0;width:100px;height:100px;background:") +
            colour + "\"></div></body></html>",
        "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  });
  auto first = show_and_load(server.url("/overlay/page"), 0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(GtkHarness::pump_until([] { return root_pixel(50, 50) == 0x0000FF; }, 10s));
  ASSERT_TRUE(overlay::close_overlay(app()));
  ASSERT_TRUE(wait_closed());
  ASSERT_TRUE(GtkHarness::pump_until([] { return root_pixel(50, 50) != 0x0000FF; }, 5s));

  ASSERT_TRUE(overlay::show_overlay(app(), server.url("/overlay/page"), 0, 100, 100, false));
  bool stale = false;
  EXPECT_TRUE(GtkHarness::pump_until([&] {
    const unsigned long p = root_pixel(50, 50);
    stale |= p == 0x0000FF;
    return p == 0xFF0000;
  }, 10s));
  EXPECT_FALSE(stale) << "the last page's picture showed again";
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// What one account's overlay page stored (cookies, local storage) is gone after signing out: the
// next account's page neither reads it nor sends it.
// How many cookies the pages' cookie store holds (asked of the network process, not of a page).
std::size_t cookie_count() {
  std::optional<std::size_t> count;
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(app().web_context()));
  webkit_cookie_manager_get_all_cookies(
      cookies, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        *static_cast<std::optional<std::size_t>*>(data) = g_list_length(all);
        g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      },
      &count);
  if (!GtkHarness::pump_until([&] { return count.has_value(); })) ADD_FAILURE() << "the cookie store did not answer";
  return count.value_or(0);
}

// Account A's overlay page, which has stored a cookie and an item of local storage.
std::shared_ptr<shell::Window> page_that_stored(const AccountPages& pages) {
  auto a = pages.show("a");
  if (a && js(*a, "localStorage.setItem('who', 'a'); document.cookie = 'who=a; max-age=3600; path=/';"
                  "return localStorage.getItem('who') + ' ' + document.cookie;") != "a who=a")
    ADD_FAILURE() << "the page stored nothing";
  return a;
}

// Signs out off the main thread, as the command does; the main loop goes on meanwhile.
bool sign_out() {
  auto state = app().try_state<app::AppState>();
  if (!state) {
    state = std::make_shared<app::AppState>(app::Settings{});
    app().manage(state);
  }
  std::atomic<bool> signed_out{false};
  std::thread worker([&] {
    services::logout(app(), *state);
    signed_out = true;
  });
  const bool ended = GtkHarness::pump_until([&] { return signed_out.load(); }, 30s);
  worker.join();
  return ended;
}

TEST(OverlayWindow, SigningOutDropsWhatTheOverlayPageStored) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  AccountPages pages;
  ASSERT_TRUE(page_that_stored(pages));
  ASSERT_TRUE(overlay::close_overlay(app()));
  ASSERT_TRUE(wait_closed());
  EXPECT_TRUE(sign_out());

  auto b = pages.show("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(js(*b, "return [localStorage.getItem('who'), document.cookie];"), json({nullptr, ""}));
  const auto requests = pages.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().find("who=a"), std::string::npos) << requests.back();
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}

// Signing out while the overlay's page hangs (a script that never returns) still clears what it
// stored, and the log says what happened: no warning that the data could not be cleared.
TEST(OverlayWindow, SigningOutWhileTheOverlayPageHangsClearsItsDataAndSaysSo) {
  app();
  ASSERT_TRUE(testing::Compositor::instance().ensure());
  AccountPages pages;
  auto a = page_that_stored(pages);
  ASSERT_TRUE(a);
  ASSERT_EQ(cookie_count(), 1u);
  const auto before = web_processes();
  ASSERT_TRUE(js(*a, "setTimeout(() => { for (;;) {} }, 200); return true;") == true);
  GtkHarness::pump_for(600ms);
  ASSERT_FALSE(GtkHarness::run_js(*a, "return true;", 3s)) << "the page does not hang";

  testing::LogCapture logs;
  EXPECT_TRUE(sign_out());
  EXPECT_EQ(logs.text().find("could not be cleared"), std::string::npos) << logs.text();
  // Whichever comes first says so: the overlay's watch ends the hung process (after 5 s without an
  // answer), or the clearing stops waiting for it (after 10 s).
  EXPECT_TRUE(logs.text().find("its page has not answered for") != std::string::npos ||
              logs.contains("[veyrola_shell][INFO] clearing the web pages' data: a page's process has not answered "
                            "within 10 s (its page may hang); going on without it, and its answer is logged when it comes"))
      << logs.text();
  // What the page stored is gone, though its process never answered: the cookie store (kept by
  // the network process) holds none of its cookies.
  EXPECT_EQ(cookie_count(), 0u);
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
  for (int pid : web_processes())
    if (before.contains(pid)) ::kill(pid, SIGKILL);
}

// Runs under tests/support/with-two-monitors.sh (Xorg, dummy driver, monitors at +0+0 and +1280+0).
TEST(OverlayTwoMonitors, IndexOneAndIndexSevenLandOnTheSecondMonitor) {
  if (!std::getenv("VEYROLA_TWO_MONITORS")) GTEST_SKIP() << "needs the two-monitor display";
  PageServer page;
  auto monitors = app().available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  Guarded<overlay::MonitorReport> last;
  auto entries = overlay::list_monitors(app(), last);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Display 1");
  EXPECT_EQ(entries[1].label, "Display 2");
  EXPECT_TRUE(entries[0].primary);
  EXPECT_FALSE(entries[1].primary);
  for (std::uint64_t index : {1ull, 7ull}) {
    auto overlay = show_and_load(page.url(), index);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(GtkHarness::pump_until([&] { return geometry(xid(*overlay)) == Geometry{1280, 0, 1280, 720}; }, 5s))
        << index << ": " << geometry(xid(*overlay)).x << "," << geometry(xid(*overlay)).y;
    ASSERT_TRUE(overlay::close_overlay(app()));
    EXPECT_TRUE(wait_closed());
  }
}

struct OverlaySwitch : ::testing::Test {
  testing::LogCapture logs;
  std::shared_ptr<app::AppState> state;
  OverlaySwitch() {
    state = app().try_state<app::AppState>();
    if (!state) {
      state = std::make_shared<app::AppState>(app::Settings{});
      app().manage(state);
    }
  }
};

TEST_F(OverlaySwitch, EnableThenDisableShowsGoodbyeAndClosesLater) {
  PageServer page;
  ASSERT_TRUE(overlay::confirm_overlay(app(), *state, page.url(), 0));
  auto overlay = app().get_window("overlay");
  ASSERT_TRUE(overlay && GtkHarness::wait_loaded(*overlay));
  ASSERT_TRUE(overlay::toggle_overlay(app(), *state));
  EXPECT_FALSE(state->overlay_enabled);
  EXPECT_EQ(js(*overlay, "return document.getElementById('vyr-osd').textContent;"), "OVERLAY DISABLED");
  EXPECT_TRUE(app().get_window("overlay"));
  EXPECT_TRUE(wait_closed());
}

TEST_F(OverlaySwitch, OffAndOnWithinTheDelayKeepsTheWindow) {
  PageServer page;
  ASSERT_TRUE(overlay::confirm_overlay(app(), *state, page.url(), 0));
  auto overlay = app().get_window("overlay");
  ASSERT_TRUE(overlay && GtkHarness::wait_loaded(*overlay));
  ASSERT_TRUE(overlay::toggle_overlay(app(), *state));
  ASSERT_TRUE(overlay::toggle_overlay(app(), *state));
  EXPECT_TRUE(state->overlay_enabled);
  const std::string kept =
      "[veyrola_lib::commands][INFO] toggle_overlay: overlay re-enabled during goodbye \u2014 keeping window";
  EXPECT_TRUE(GtkHarness::pump_until([&] { return logs.contains(kept); }, 10s));
  EXPECT_EQ(app().get_window("overlay"), overlay);
  ASSERT_TRUE(GtkHarness::wait_loaded(*overlay));
  EXPECT_EQ(js(*overlay, "return location.pathname;"), "/overlay/page");
  ASSERT_TRUE(overlay::close_overlay(app()));
  EXPECT_TRUE(wait_closed());
}


// Hostile sticker pages (tests/service/routes_hostile.py) -----------------------------------------

struct OverlayFaults : OverlaySwitch {
  static testing::StandInService& service() {
    static testing::StandInService s;
    return s;
  }
  static std::string url(const std::string& fault) { return service().endpoint() + "/overlay/hostile/" + fault; }
  // How often the page of `fault` was asked for so far.
  static int requests(const std::string& fault) {
    int n = 0;
    for (const auto& r : service().log()) n += r.value("path", "") == "/overlay/hostile/" + fault;
    return n;
  }
  // The overlay turned on with `fault`'s page in a web process of its own; the web processes it
  // added (the page's, and whatever the engine started for it).
  std::set<int> turn_on(const std::string& fault) {
    GtkHarness::drop_spare(app(), "overlay");
    const auto before = web_processes();
    EXPECT_TRUE(overlay::confirm_overlay(app(), *state, url(fault), 0));
    auto overlay = app().get_window("overlay");
    EXPECT_TRUE(overlay && GtkHarness::pump_until([&] { return requests(fault) >= 1; }, 10s));
    GtkHarness::pump_until([&] { return web_processes().size() > before.size(); }, 10s);
    std::set<int> added;
    for (int pid : web_processes())
      if (!before.count(pid)) added.insert(pid);
    return added;
  }
  void turn_off() {
    ASSERT_TRUE(overlay::toggle_overlay(app(), *state));
    EXPECT_TRUE(wait_closed());
  }
  // GTK's own windows of this process besides the overlay (a print or sign-in dialog would be one).
  static unsigned other_windows() {
    auto overlay = app().get_window("overlay");
    GtkWindow* own = overlay ? gtk_window(*overlay).gtk_window() : nullptr;
    GList* all = gtk_window_list_toplevels();
    unsigned n = 0;
    for (GList* l = all; l; l = l->next) n += l->data != own && gtk_widget_get_visible(GTK_WIDGET(l->data));
    g_list_free(all);
    return n;
  }
};

// A page whose web process ends (killed, grown past its memory bound, sent to a file: address, or
// ended after it stopped answering) is asked for again and shows again; the log says why it went.
TEST_F(OverlayFaults, APageWhoseProcessEndsIsLoadedAgain) {
  const struct {
    const char* fault;
    const char* reason;  // in the log line; empty: whatever the engine says
  } cases[] = {
      {"kill", "crashed"},
      {"allocate", "exceeded its memory limit"},
      {"hang", "stopped answering"},
      {"file-top", ""},
      {"file-frame", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    logs.lines();
    auto page_processes = turn_on(c.fault);
    if (std::string_view(c.fault) == "kill") {
      ASSERT_FALSE(page_processes.empty()) << "the page's web process is not known";
      for (int pid : page_processes) ::kill(pid, SIGKILL);
    }
    const std::string line = c.reason[0] ? std::string("overlay page ended (") + c.reason + "): loading it again in 1000 ms"
                                         : std::string("): loading it again in 1000 ms");
    EXPECT_TRUE(GtkHarness::pump_until([&] {
      for (const auto& r : logs.records())
        if (r.starts_with("[veyrola_lib::overlay][WARN] overlay page ended (") && r.ends_with(line)) return true;
      return false;
    }, 20s)) << "no end of the page was told";
    EXPECT_TRUE(GtkHarness::pump_until([&] { return requests(c.fault) >= 2; }, 15s)) << "the page was not asked for again";
    auto overlay = app().get_window("overlay");
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(state->overlay_enabled);
    turn_off();
    // The page's process went with it: a page that would not stop costs nothing once it is off.
    for (int pid : page_processes)
      EXPECT_TRUE(GtkHarness::pump_until([&] { return !web_processes().count(pid); }, 10s)) << pid;
    service().reset();
  }
}

// F9 off and on shows the page again whatever it did: a page that hangs, turned off before anyone
// noticed, is asked for again at once when turned on, and its hung process is gone.
TEST_F(OverlayFaults, OffAndOnShowsAHungPageAgainAndItsProcessIsGone) {
  auto hung = turn_on("hang");
  ASSERT_FALSE(hung.empty());
  GtkHarness::pump_for(1500ms);  // the page's script has stopped answering by now
  turn_off();
  for (int pid : hung) EXPECT_TRUE(GtkHarness::pump_until([&] { return !web_processes().count(pid); }, 5s)) << pid;
  ASSERT_TRUE(overlay::toggle_overlay(app(), *state));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return requests("hang") >= 2; }, 5s));
  auto overlay = app().get_window("overlay");
  ASSERT_TRUE(overlay);
  turn_off();
  service().reset();
}

// Nothing the page asks for opens a window or a dialog: each request is refused with a log line,
// and the page goes on running.
TEST_F(OverlayFaults, DialogsPrintingAndSignInAreRefusedAndThePageGoesOn) {
  const struct {
    const char* fault;
    const char* refused;
  } cases[] = {
      {"alert", "an alert dialog"},
      {"alert", "a confirm dialog (answered no)"},
      {"alert", "a prompt dialog (answered with nothing)"},
      {"print", "printing"},
      {"auth", "an HTTP sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + ": " + c.refused);
    GtkHarness::drop_spare(app(), "overlay");  // (the last page's window, kept for the next)
    const unsigned windows = other_windows();
    turn_on(c.fault);
    const std::string line =
        std::string("[veyrola_lib][INFO] window `overlay`: its page asked for ") + c.refused + ": refused";
    EXPECT_TRUE(GtkHarness::pump_until([&] { return logs.contains(line); }, 10s));
    GtkHarness::pump_for(1200ms);  // a second round of the page's requests
    EXPECT_EQ(other_windows(), windows) << "a window appeared";
    auto overlay = app().get_window("overlay");
    ASSERT_TRUE(overlay);
    if (std::string_view(c.fault) != "auth") {
      EXPECT_EQ(js(*overlay, "return document.getElementById('name').textContent;"),
                std::string("Hostile overlay page: ") + c.fault);
    }
    EXPECT_TRUE(state->overlay_enabled);
    turn_off();
    service().reset();
  }
}

}  // namespace
}  // namespace veyrola
