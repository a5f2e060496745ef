// The program on the desktops streamers use. This binary runs once on each desktop of
// tests/support/with-desktop.sh (scripts/test runs them in turn): the overlay is shown through the
// real GTK backend in this process, the control window is the real program's (started once), and a
// stand-in game (tests/tools/game_window) is the full-screen window that has the focus. What is
// checked is what the user meets: the window manager's active window, the stacking order, where a
// window is, where a real click lands and who gets a key.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/hotkeys.hpp"
#include "app/state.hpp"
#include "app/window_control.hpp"
#include "desktop_probe.hpp"
#include "harness.hpp"
#include "overlay/overlay.hpp"
#include "overlay/overlay_switch.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_server.hpp"
#include "support/stand_in.hpp"
#include "support/web_processes.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "compositor.hpp"  // Xlib too

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::GtkHarness;
using testing::Rect;
using namespace std::chrono_literals;

const fs::path kBinaryDir = VEYROLA_BINARY_DIR;

// The remote overlay page: a blue square at its top-left corner, clear elsewhere; it counts the
// presses it gets.
const std::string kOverlayPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<div style=\"position:absolute;left:0;top:0;width:100px;height:100px;background:#0000ff\"></div>"
    "<script>window.__clicks=0;addEventListener('mousedown',()=>window.__clicks++);</script></body></html>";

std::string where() { return " (window manager: " + testing::window_manager_name() + ")"; }

// Gives a window of a process the focus the way a user of this desktop does; true once it is the
// active window.
bool focus_as_user(unsigned long window, pid_t pid) {
  if (std::getenv("SWAYSOCK")) {
    std::system(("swaymsg -q '[pid=" + std::to_string(pid) + "] focus'").c_str());
  } else {
    testing::xdotool("windowactivate " + std::to_string(window));
    // The window may be active already, from its map, before the manager gets to the request. A
    // request handled later still counts as the user's latest action in it, newer than the key the
    // test presses next (KWin's focus-stealing prevention then keeps the focus there): the manager
    // must be done with it first.
    if (!testing::sync_with_window_manager(window)) return false;
  }
  return GtkHarness::pump_until([&] { return testing::active_window() == window; });
}

std::size_t presses_of(Child& game);

std::vector<std::string> game_command(bool fullscreen) {
  std::vector<std::string> argv{(kBinaryDir / "tests" / "game_window").string(), "--title", "game"};
  if (fullscreen) argv.push_back("--fullscreen");
  return argv;
}

// The stand-in game, mapped, its X window known; full screen unless asked otherwise.
struct Game {
  Child process;
  unsigned long window = 0;
  explicit Game(bool fullscreen = true) : process(game_command(fullscreen)) {
    auto ready = process.wait_line("ready ");
    if (ready) window = std::stoul(ready->substr(6));
    // Placed where the window manager puts it.
    if (window && testing::window_manager_runs()) GtkHarness::pump_until([&] { return testing::managed(window); });
  }
  // Focuses the game the way a user of this desktop does and types in it, so the window manager
  // holds that key press as the user's latest action. True when the game has the focus and got
  // the key.
  bool play() {
    if (!focus_as_user(window, process.pid())) return false;
    const auto seen = process.lines().size();
    return testing::xdotool("key a") && process.wait_line("key a ", seen).has_value();
  }
  // The X server time of the game's latest key press.
  unsigned long last_key_time() {
    unsigned long time = 0;
    for (const auto& line : process.lines())
      if (line.starts_with("key ")) time = std::stoul(line.substr(line.rfind(' ') + 1));
    return time;
  }
  std::size_t presses() { return presses_of(process); }
};

// Pointer presses a stand-in game got (one per time stamp: a press may be told twice).
std::size_t presses_of(Child& game) {
  std::set<std::string> times;
  for (const auto& line : game.lines())
    if (line.starts_with("button ")) times.insert(line.substr(line.rfind(' ') + 1));
  return times.size();
}

// Overlay ---------------------------------------------------------------------------------------

// The GTK backend in this process, with the global shortcut service (it takes no key the program
// takes: the program runs beside it).
shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions options;
  options.facilities = {shell::Facility::GlobalShortcut};
  auto& a = GtkHarness::app(options);
  static const bool ready = [&] {
    overlay::follow_monitor_changes(a);
    return testing::Compositor::instance().ensure();
  }();
  EXPECT_TRUE(ready) << "no compositing manager";
  return a;
}

struct OverlayPage {
  testing::ScriptedServer server{[](const std::string&) {
    return std::vector<testing::Step>{testing::ScriptedServer::response(
        200, "OK", kOverlayPage, "Content-Type: text/html\r\nCache-Control: no-store\r\n")};
  }};
  std::string url() const { return server.url("/overlay"); }
};

std::shared_ptr<shell::Window> show_overlay(const OverlayPage& page, std::uint64_t monitor) {
  auto shown = overlay::show_overlay(app(), page.url(), monitor, 100, 100, false);
  EXPECT_TRUE(shown) << shown.error();
  auto window = app().get_window("overlay");
  EXPECT_TRUE(window && GtkHarness::wait_loaded(*window));
  return window;
}

void close_overlay() {
  ASSERT_TRUE(overlay::close_overlay(app()));
  ASSERT_TRUE(GtkHarness::pump_until([] { return !app().get_window("overlay"); }));
}

unsigned long xid(shell::Window& w) {
  auto& gtk = dynamic_cast<shell::gtk::GtkShellWindow&>(w);
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk.gtk_window())));
}

std::vector<Rect> monitors() {
  std::vector<Rect> out;
  if (auto list = app().available_monitors())
    for (const auto& m : *list)
      out.push_back({m.position.x, m.position.y, static_cast<int>(m.size.width), static_cast<int>(m.size.height)});
  return out;
}

bool covers(unsigned long window, const Rect& area) {
  return GtkHarness::pump_until([&] { return testing::geometry(window) == area; }, 10s);
}

// Whether the overlay is a layer surface of the session's Wayland compositor (sway, kwin) rather
// than an X window: X11 sees neither its stacking nor its pixels, which the Wayland matrix checks.
bool layer_surface(shell::Window& overlay) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<shell::gtk::GtkShellWindow&>(overlay).gtk_window());
  return !GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}
constexpr const char* kLayerSurface = "the overlay is a layer surface of the Wayland compositor here, which X11 does "
                                      "not see (the Wayland matrix checks it)";

// The area of the monitor a layer surface is on (the compositor places it), at the surface's size.
Rect layer_area(shell::Window& overlay) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<shell::gtk::GtkShellWindow&>(overlay).gtk_window());
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = window && gtk_widget_get_mapped(widget)
                            ? gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), window)
                            : nullptr;
  if (!monitor) return {};
  GdkRectangle on{};
  gdk_monitor_get_geometry(monitor, &on);
  const int scale = gtk_widget_get_scale_factor(widget);
  return {on.x * scale, on.y * scale, gtk_widget_get_allocated_width(widget) * scale,
          gtk_widget_get_allocated_height(widget) * scale};
}

// The overlay covers the area: as an X window, with that geometry; as a layer surface, on the
// monitor at that place and at its size.
bool covers(shell::Window& overlay, const Rect& area) {
  if (!layer_surface(overlay)) return covers(xid(overlay), area);
  return GtkHarness::pump_until([&] { return layer_area(overlay) == area; }, 10s);
}

std::string placement(shell::Window& overlay) {
  return describe(layer_surface(overlay) ? layer_area(overlay) : testing::geometry(xid(overlay)));
}

int page_clicks(shell::Window& overlay) {
  auto r = GtkHarness::run_js(overlay, "return window.__clicks;");
  return r ? std::stoi(*r) : -1;
}

// The overlay shown on the second monitor (the program's list has it once GDK has read it), or none.
std::shared_ptr<shell::Window> show_on_second(const OverlayPage& page, const testing::SecondMonitor& second) {
  int index = -1;
  GtkHarness::pump_until([&] {
    auto list = monitors();
    auto at = std::find(list.begin(), list.end(), second.second());
    return (index = at == list.end() ? -1 : static_cast<int>(at - list.begin())) >= 0;
  });
  EXPECT_GE(index, 0) << "the program does not list the second monitor";
  auto overlay = index >= 0 ? show_overlay(page, index) : nullptr;
  return overlay;
}

// Tiling managers too: the overlay covers exactly the monitor it was shown on.
TEST(DesktopOverlay, CoversTheChosenMonitor) {
  app();
  OverlayPage page;
  testing::SecondMonitor second;
  if (!second.found()) GTEST_SKIP() << "one monitor (VEYROLA_SCREENS=2 gives two)";
  auto w = show_on_second(page, second);
  ASSERT_TRUE(w);
  EXPECT_TRUE(covers(*w, second.second())) << placement(*w) << where();
  close_overlay();
}

// When the chosen monitor is unplugged the overlay covers the last one left, and when it is plugged
// in again, the chosen one again.
TEST(DesktopOverlay, FollowsItsMonitorOutAndInAgain) {
  app();
  OverlayPage page;
  testing::SecondMonitor second;
  if (!second.can_unplug()) GTEST_SKIP() << "no monitor to unplug on this desktop";
  auto w = show_on_second(page, second);
  ASSERT_TRUE(w);
  ASSERT_TRUE(covers(*w, second.second())) << placement(*w) << where();

  ASSERT_TRUE(second.unplug());
  ASSERT_TRUE(GtkHarness::pump_until([] { return monitors().size() == 1; }));
  EXPECT_TRUE(covers(*w, second.first())) << "unplugged: " << placement(*w) << where();

  ASSERT_TRUE(second.plug());
  ASSERT_TRUE(GtkHarness::pump_until([] { return monitors().size() == 2; }));
  EXPECT_TRUE(covers(*w, second.second())) << "plugged in again: " << placement(*w) << where();
  close_overlay();
}

// Above a full-screen window that is focused and raised after it.
TEST(DesktopOverlay, StaysAboveAFullScreenWindowRaisedAfterIt) {
  app();
  OverlayPage page;
  Game game;
  ASSERT_NE(game.window, 0u);
  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  if (layer_surface(*overlay)) {
    close_overlay();
    GTEST_SKIP() << kLayerSurface;
  }
  const unsigned long w = xid(*overlay);
  const Rect m = monitors().front();
  ASSERT_TRUE(covers(w, m)) << describe(testing::geometry(w)) << where();

  ASSERT_TRUE(game.play()) << where();
  testing::xdotool("windowraise " + std::to_string(game.window));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return testing::stacked_above(w, game.window); })) << where();
  if (testing::screen_readable()) {
    EXPECT_TRUE(GtkHarness::pump_until([&] { return testing::screen_pixel(m.x + 50, m.y + 50) == 0x0000FF; }, 20s))
        << std::hex << testing::screen_pixel(m.x + 50, m.y + 50) << where();
  }
  close_overlay();
}

// Every click at a clear spot of the overlay reaches the window below: no frame of the window
// manager's takes it.
TEST(DesktopOverlay, LetsEveryClickThroughToTheWindowBelow) {
  app();
  OverlayPage page;
  Game below(false);
  ASSERT_NE(below.window, 0u);
  // Before the overlay is there, the window below takes a click: under XWayland the first
  // synthetic click after the last test's windows went may only move the pointer's focus, and a
  // window manager may still be placing the new window (so its centre is read again each time).
  std::string centre;
  for (int tries = 0; tries < 8 && below.presses() == 0; ++tries) {
    const Rect g = testing::geometry(below.window);
    centre = std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2);
    ASSERT_TRUE(testing::xdotool("mousemove " + centre + " click 1"));
    GtkHarness::pump_until([&] { return below.presses() > 0; }, 2s);
  }
  ASSERT_GT(below.presses(), 0u) << "the window below takes no click even without the overlay" << where();
  const std::size_t before = below.presses();

  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  if (layer_surface(*overlay)) {
    close_overlay();
    GTEST_SKIP() << kLayerSurface;
  }
  const unsigned long w = xid(*overlay);
  ASSERT_TRUE(covers(w, monitors().front())) << describe(testing::geometry(w)) << where();
  ASSERT_TRUE(GtkHarness::pump_until([&] { return testing::stacked_above(w, below.window); })) << where();

  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(testing::xdotool("mousemove " + centre + " click 1"));
    EXPECT_TRUE(GtkHarness::pump_until([&] { return below.presses() == before + i; }, 5s))
        << "click " << i << ": the window below saw " << below.presses() - before << where();
  }
  EXPECT_EQ(page_clicks(*overlay), 0);
  close_overlay();
}

// Shown while a game has the focus — new, again while open, and again from the kept web view —
// the overlay leaves the focus where it is: the game keeps the active window and gets the keys.
TEST(DesktopOverlay, NeverTakesTheFocus) {
  app();
  OverlayPage page;
  Game game;
  ASSERT_NE(game.window, 0u);
  ASSERT_TRUE(game.play()) << where();
  for (const char* way : {"new", "again while open", "from the kept view"}) {
    SCOPED_TRACE(way);
    if (std::string_view(way) == "from the kept view") {
      close_overlay();
      ASSERT_TRUE(GtkHarness::pump_until([] { return app().has_spare("overlay"); }));
    }
    auto overlay = show_overlay(page, 0);
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(covers(*overlay, monitors().front())) << placement(*overlay);
    GtkHarness::pump_for(1s);  // what a window manager does on map, it has done by now
    EXPECT_EQ(testing::active_window(), game.window) << where();
    const auto seen = game.process.lines().size();
    ASSERT_TRUE(testing::xdotool("key b"));
    EXPECT_TRUE(game.process.wait_line("key b ", seen, 5s)) << "the game got no key" << where();
  }
  close_overlay();
}

// The windows the window manager manages (a dialog of the engine's own would be one of them).
std::vector<unsigned long> managed_windows() {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
    auto* ids = reinterpret_cast<::Window*>(data);
    out.assign(ids, ids + count);
    XFree(data);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Hostile sticker pages over a full-screen game that has the focus: a page that prints, shows
// dialogs, floods the bridge, is killed or hangs. The game keeps the focus and its
// keys, no window appears, a hotkey acts at once, and a page that ended is asked for again.
TEST(DesktopOverlay, AHostilePageLeavesTheGameItsFocusKeysAndScreen) {
  auto& a = app();
  testing::LogCapture logs;
  testing::StandInService service;
  auto state = a.try_state<app::AppState>();
  if (!state) a.manage(state = std::make_shared<app::AppState>(app::Settings{}));
  auto requests = [&](const std::string& fault) {
    int n = 0;
    for (const auto& r : service.log()) n += r.value("path", "") == "/overlay/hostile/" + fault;
    return n;
  };
  std::atomic<int> presses{0};
  ASSERT_TRUE(a.global_shortcut().register_shortcut("F8", [&](shell::App&, const std::string&, shell::ShortcutState s) {
    if (s == shell::ShortcutState::Pressed) ++presses;
  }));
  Game game;
  ASSERT_NE(game.window, 0u);
  ASSERT_TRUE(game.play()) << where();
  const auto clients = managed_windows();

  for (const char* fault : {"print", "alert", "flood", "kill", "hang"}) {
    SCOPED_TRACE(fault);
    GtkHarness::drop_spare(a, "overlay");
    const auto before = testing::web_processes();
    ASSERT_TRUE(overlay::confirm_overlay(a, *state, service.endpoint() + "/overlay/hostile/" + fault, 0));
    ASSERT_TRUE(GtkHarness::pump_until([&] { return requests(fault) >= 1; }));
    GtkHarness::pump_for(1500ms);  // the page has made its first requests (or hung) by now
    if (std::string_view(fault) == "kill") {
      for (int pid : testing::web_processes())
        if (!before.count(pid)) ::kill(pid, SIGKILL);
    }
    if (std::string_view(fault) == "kill" || std::string_view(fault) == "hang") {
      EXPECT_TRUE(GtkHarness::pump_until([&] { return requests(fault) >= 2; }, 20s)) << "the page did not come back";
    }

    EXPECT_EQ(testing::active_window(), game.window) << where();
    EXPECT_EQ(managed_windows(), clients) << "a window appeared" << where();
    const auto seen = game.process.lines().size();
    ASSERT_TRUE(testing::xdotool("key b"));
    EXPECT_TRUE(game.process.wait_line("key b ", seen, 5s)) << "the game got no key" << where();
    const int pressed = presses;
    ASSERT_TRUE(testing::xdotool("key F8"));
    EXPECT_TRUE(GtkHarness::pump_until([&] { return presses > pressed; }, 5s)) << "F8 did not act" << where();

    ASSERT_TRUE(overlay::toggle_overlay(a, *state));
    ASSERT_TRUE(GtkHarness::pump_until([&] { return !a.get_window("overlay"); }));
    service.reset();
  }
  ASSERT_TRUE(a.global_shortcut().unregister_all());
}

// A control window of this process's, loaded.
std::shared_ptr<shell::Window> open_control_window() {
  return GtkHarness::open_page(app(), "control", "index.html", 607, 823);
}

// ENABLE: the focused control window gives way to the overlay (it is hidden as the overlay is
// shown). The focus goes wherever the window manager sends it, but never to the overlay.
TEST(DesktopOverlay, TakesNoFocusWhenTheControlsGiveWayToIt) {
  app();
  OverlayPage page;
  Game game(false);
  ASSERT_NE(game.window, 0u);
  auto control = open_control_window();
  ASSERT_TRUE(control);
  ASSERT_TRUE(focus_as_user(xid(*control), ::getpid())) << where();

  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(control->hide());
  ASSERT_TRUE(covers(*overlay, monitors().front())) << placement(*overlay);
  GtkHarness::pump_for(1s);  // the window manager has chosen the next focus by now
  if (!layer_surface(*overlay)) {  // (a layer surface takes no keyboard input: its X11 side is not there)
    EXPECT_NE(testing::active_window(), xid(*overlay)) << where();
    EXPECT_NE(testing::toplevel_of(testing::input_focus()), testing::toplevel_of(xid(*overlay))) << where();
  }
  ASSERT_TRUE(control->destroy());
  close_overlay();
}

// After ENABLE the control window is hidden. A hotkey brings it back as the program does
// (back_to_settings: shown, unminimized, focused) over the full-screen game the user went back to.
// sway answers with its default policy: the window is marked urgent for the user to go to.
TEST(DesktopOverlay, AHiddenControlWindowComesBackOverAFullScreenGame) {
  auto& a = app();
  auto state = a.try_state<app::AppState>();
  if (!state) a.manage(state = std::make_shared<app::AppState>(app::Settings{}));
  auto control = open_control_window();
  ASSERT_TRUE(control);
  ASSERT_TRUE(focus_as_user(xid(*control), ::getpid())) << where();
  ASSERT_TRUE(testing::xdotool("key shift"));  // the user works in it (as when pressing ENABLE)
  ASSERT_TRUE(control->hide());
  const unsigned long window = xid(*control);

  Game game;
  ASSERT_TRUE(game.play()) << where();
  OverlayPage page;  // on over the game, as after ENABLE; the hotkey closes it
  ASSERT_TRUE(show_overlay(page, 0));
  ASSERT_TRUE(a.global_shortcut().register_shortcut("F12", [state](shell::App& app, const std::string&, shell::ShortcutState s) {
    if (s == shell::ShortcutState::Pressed) (void)app::back_to_settings(app, *state);
  }));
  if (std::getenv("SWAYSOCK")) std::system(("swaymsg -q '[pid=" + std::to_string(::getpid()) + "] urgent disable'").c_str());
  ASSERT_TRUE(testing::xdotool("key F12"));
  EXPECT_TRUE(GtkHarness::pump_until(
      [&] { return testing::active_window() == window || testing::sway_marks_urgent(::getpid()); }))
      << "active window " << testing::active_window() << ", the game's " << game.window << where();
  EXPECT_TRUE(GtkHarness::pump_until([] { return !app().get_window("overlay"); }));
  ASSERT_TRUE(a.global_shortcut().unregister_all());
  ASSERT_TRUE(control->destroy());
}

// ENABLE hides the control window and F11 shows it again: where the user had moved it, not where
// the window manager would place a new window.
TEST(DesktopOverlay, AHiddenControlWindowComesBackWhereTheUserLeftIt) {
  if (std::getenv("SWAYSOCK")) GTEST_SKIP() << "sway tiles the window: its place is the compositor's";
  auto& a = app();
  auto state = a.try_state<app::AppState>();
  if (!state) a.manage(state = std::make_shared<app::AppState>(app::Settings{}));
  auto control = open_control_window();
  ASSERT_TRUE(control);
  const unsigned long window = xid(*control);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return testing::managed(window); })) << where();
  const Rect placed = testing::geometry(window);
  ASSERT_TRUE(testing::xdotool("windowmove " + std::to_string(window) + " " + std::to_string(placed.x + 137) + " " +
                               std::to_string(placed.y + 23)));
  Rect moved;
  if (!GtkHarness::pump_until([&] {
        moved = testing::geometry(window);
        return moved.x != placed.x || moved.y != placed.y;
      }, 5s))
    GTEST_SKIP() << "the window manager keeps the window where it placed it" << where();
  GtkHarness::pump_for(200ms);  // the move has settled

  ASSERT_TRUE(control->hide());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !testing::managed(window); })) << where();
  ASSERT_TRUE(app::back_to_settings(a, *state));
  // Within a pixel: at display scale 2 the program places windows in logical pixels.
  Rect back;
  EXPECT_TRUE(GtkHarness::pump_until([&] {
    back = testing::geometry(window);
    return testing::managed(window) && std::abs(back.x - moved.x) <= 1 && std::abs(back.y - moved.y) <= 1;
  }, 10s)) << "left at " << testing::describe(moved) << ", back at " << testing::describe(back) << where();
  ASSERT_TRUE(control->destroy());
}

// The control window (the real program) -------------------------------------------------------

struct Program {
  fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "com.korvane.veyrola";
  Child process{{(kBinaryDir / "veyrola").string()}};
  unsigned long control = 0;

  nlohmann::json settings() const {
    std::ifstream in(config / "settings.json");
    auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() && j.contains("settings") ? j["settings"] : nlohmann::json();
  }
  std::string log() const {
    std::ifstream in(fs::path(std::getenv("XDG_STATE_HOME")) / "com.korvane.veyrola" / "logs" / "veyrola.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

class DesktopControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    start_program();
  }
  // Starts the program and waits until its control page runs.
  static void start_program() {
    program = new Program;
    GtkHarness::pump_until([] { return (program->control = testing::find_window(program->process.pid(), "Veyrola")); },
                           30s);
    // The page runs: it has asked for its first state (the monitor cards).
    GtkHarness::pump_until([] { return program->log().find("monitors: card") != std::string::npos; }, 30s);
    // The user has worked in the control window before (as when they pressed ENABLE).
    testing::xdotool("mousemove " + std::to_string(testing::geometry(program->control).x + 20) + " " +
                     std::to_string(testing::geometry(program->control).y + 20) + " click 1");
  }
  static void TearDownTestSuite() {
    delete program;
    program = nullptr;
  }
  void SetUp() override {
    if (!testing::window_manager_runs()) GTEST_SKIP() << "no window manager";
    ASSERT_NE(program->control, 0u) << "the program shows no control window";
  }
  // The control window is the active window. sway leaves a request to activate a window to its
  // focus_on_window_activation policy, whose default marks the window urgent for the user to go to
  // (the mark is cleared before each action here).
  static void clear_urgency() {
    if (std::getenv("SWAYSOCK"))
      std::system(("swaymsg -q '[pid=" + std::to_string(program->process.pid()) + "] urgent disable'").c_str());
  }
  static bool controls_in_front() {
    return GtkHarness::pump_until([] {
      return testing::active_window() == program->control || testing::sway_marks_urgent(program->process.pid());
    }, 10s);
  }
  // F8 (Mute), pressed by `press`, flips the stored mute state, and again flips it back. A press
  // that comes before the page listens for the actions is held until it does, so one press is
  // enough where the key reaches the X server for sure; `tries` is for input injected at a Wayland
  // compositor, whose virtual keyboard can lose a key while the focus moves.
  static void mutes_and_unmutes_by_f8(const std::function<bool()>& press, int tries = 1) {
    const bool muted = program->settings().value("muted", false);
    const auto flipped = [&] { return program->settings().value("muted", muted) != muted; };
    for (int i = 0; i < tries && !flipped(); ++i) {
      ASSERT_TRUE(press());
      GtkHarness::pump_until(flipped, 10s);
    }
    EXPECT_TRUE(flipped()) << "F8 did not reach the program" << where();
    const auto back = [&] { return program->settings().value("muted", !muted) == muted; };
    for (int i = 0; i < tries && !back(); ++i) {
      ASSERT_TRUE(press());
      GtkHarness::pump_until(back, 10s);
    }
    EXPECT_TRUE(back()) << "F8 did not reach the program again" << where();
  }
  static Program* program;
};
Program* DesktopControls::program = nullptr;

// A press acts from the moment the key is registered: one that comes before the page listens is
// carried out once it does.
TEST_F(DesktopControls, HotkeysActWhileAGameHasTheFocus) {
  Game game;
  ASSERT_TRUE(game.play()) << where();
  mutes_and_unmutes_by_f8([] { return testing::xdotool("key F8"); });
  EXPECT_EQ(testing::active_window(), game.window) << where();
}

// The default hotkeys keep clear of what this window manager binds as shipped: each registers,
// and the volume keys reach the program while a game has the focus.
TEST_F(DesktopControls, TheDefaultHotkeysRegisterBesideTheDesktopsOwn) {
  for (const char* line : {"hotkeys: registered F9 -> ToggleOverlay", "hotkeys: registered F8 -> Mute",
                           "hotkeys: registered F11 -> BackToSettings",
                           "hotkeys: registered Control+Shift+ArrowUp -> VolumeUp",
                           "hotkeys: registered Control+Shift+ArrowDown -> VolumeDown"})
    EXPECT_NE(program->log().find(line), std::string::npos) << "missing: " << line << where();
  EXPECT_EQ(program->log().find("FAILED to register"), std::string::npos) << program->log() << where();

  Game game;
  ASSERT_TRUE(game.play()) << where();
  const int volume = program->settings().value("volume", 100);  // no file yet: the defaults
  ASSERT_GE(volume, 5);
  ASSERT_TRUE(testing::xdotool("key ctrl+shift+Down"));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return program->settings().value("volume", -1) == volume - 5; }, 10s))
      << "Control+Shift+Down did not reach the program" << where();
  ASSERT_TRUE(testing::xdotool("key ctrl+shift+Up"));
  EXPECT_TRUE(GtkHarness::pump_until([&] { return program->settings().value("volume", -1) == volume; }, 10s))
      << "Control+Shift+Up did not reach the program" << where();
  EXPECT_EQ(testing::active_window(), game.window) << where();
}

TEST_F(DesktopControls, F11BringsTheControlsOverAFullScreenGame) {
  Game game;
  ASSERT_TRUE(game.play()) << where();
  clear_urgency();
  ASSERT_TRUE(testing::xdotool("key F11"));
  EXPECT_TRUE(controls_in_front()) << "active window " << testing::active_window() << ", the game's "
                                   << game.window << where();
}

// "Show Controls" clicked in the tray of a StatusNotifier host, which tells the program of the click
// over D-Bus: no click of the program's own says when it was.
TEST_F(DesktopControls, ShowControlsInTheTrayBringsTheControlsOverAFullScreenGame) {
  Game game;
  ASSERT_TRUE(game.play()) << where();
  clear_urgency();
  ASSERT_TRUE(testing::click_tray_item(program->process.pid(), "Show Controls"));
  EXPECT_TRUE(controls_in_front()) << "active window " << testing::active_window() << ", the game's "
                                   << game.window << where();
}

TEST_F(DesktopControls, ASecondStartBringsTheControlsOverAFullScreenGame) {
  Game game;
  const std::string binary = (kBinaryDir / "veyrola").string();
  // Started from a terminal or a script: no startup id.
  ASSERT_TRUE(game.play()) << where();
  clear_urgency();
  Child plain({binary}, {"DESKTOP_STARTUP_ID"});
  EXPECT_EQ(plain.wait_exit(20s), 0);
  EXPECT_TRUE(controls_in_front()) << "without a startup id" << where();

  // Started by a launcher: its startup id carries the time of the click that started it.
  ASSERT_TRUE(game.play()) << where();
  clear_urgency();
  Child launched({binary}, {"DESKTOP_STARTUP_ID=veyrola-test-launch_TIME" + std::to_string(game.last_key_time() + 1)});
  EXPECT_EQ(launched.wait_exit(20s), 0);
  EXPECT_TRUE(controls_in_front()) << "with a launcher's startup id" << where();
}

// Wayland sessions ------------------------------------------------------------------------------
// Run by tests/wayland/matrix.sh, which names how input is injected at the compositor
// (VEYROLA_INPUT, a backend of tests/tools/wl_input): the game is a native Wayland window, which
// XWayland (and so xdotool) neither sees nor reaches.

// The GTK loop runs meanwhile: a surface of this process's on the compositor (the overlay as a layer
// surface) gets pointer events only once this process has taken up the pointer the tool brings.
bool inject(const std::string& steps) {
  const char* backend = std::getenv("VEYROLA_INPUT");
  if (!backend) return false;
  if (std::string_view(backend) == "wlr") {
    // A keyboard and a mouse stay plugged in for the whole run, as on a user's machine: the
    // virtual devices of each injection below then come and go beside them, and the seat never
    // loses its keyboard while a client binds it again.
    static Child plugged({(kBinaryDir / "tests" / "wl_input").string(), "wlr", "plugged"});
    static const bool ready = [] {
      if (!plugged.wait_line("plugged in")) return false;
      GtkHarness::pump_for(500ms);  // clients bind the seat's new keyboard and pointer
      return true;
    }();
    if (!ready) return false;
  }
  std::vector<std::string> argv{(kBinaryDir / "tests" / "wl_input").string(), backend};
  std::istringstream words(steps);
  for (std::string word; words >> word;) argv.push_back(word);
  Child tool(argv);
  return tool.wait_exit(30s) == 0;
}

bool wayland_session_with_input() { return std::getenv("WAYLAND_DISPLAY") && std::getenv("VEYROLA_INPUT"); }
constexpr const char* kNoInjection = "not a Wayland session with injected input (tests/wayland/matrix.sh runs this)";

// The stand-in game as a native Wayland window, full screen; it has the focus as it appears.
struct NativeGame {
  Child process{{(kBinaryDir / "tests" / "game_window").string(), "--wayland", "--fullscreen", "--title", "native game"}};
  bool ready = process.wait_line("ready wayland").has_value();
  std::size_t presses() { return presses_of(process); }
  // A click at the point reaches the game (the first pointer input after a change below the pointer
  // may only move the pointer's focus, so it is given a few times).
  bool takes_a_click_at(int x, int y) {
    const std::size_t before = presses();
    for (int tries = 0; tries < 5 && presses() == before; ++tries) {
      if (!inject("move " + std::to_string(x) + " " + std::to_string(y) + " wait 0.2 click")) return false;
      GtkHarness::pump_until([&] { return presses() > before; }, 2s);
    }
    return presses() > before;
  }
};

class WaylandSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wayland_session_with_input()) GTEST_SKIP() << kNoInjection;
  }
  // Five clicks at the point, where the overlay is clear, reach the game below it.
  static void clicks_go_through(NativeGame& game, shell::Window& overlay, int x, int y) {
    const std::size_t before = game.presses();
    for (std::size_t i = 1; i <= 5; ++i) {
      ASSERT_TRUE(inject("move " + std::to_string(x) + " " + std::to_string(y) + " wait 0.2 click"));
      EXPECT_TRUE(GtkHarness::pump_until([&] { return game.presses() == before + i; }, 5s))
          << "click " << i << ": the game saw " << game.presses() - before << where();
    }
    EXPECT_EQ(page_clicks(overlay), 0);
  }
  // Above the game on monitor `m`: with its click-through off for the check, a click on the page's
  // square lands on the page, not on the game (the compositor picks the topmost window).
  static void is_above(NativeGame& game, shell::Window& overlay, const Rect& m) {
    ASSERT_TRUE(overlay.set_ignore_cursor_events(false));
    GtkHarness::pump_for(1s);
    const std::size_t before = game.presses();
    for (int tries = 0; tries < 5 && page_clicks(overlay) <= 0; ++tries) {
      ASSERT_TRUE(inject("move " + std::to_string(m.x + 50) + " " + std::to_string(m.y + 50) + " wait 0.2 click"));
      GtkHarness::pump_until([&] { return page_clicks(overlay) > 0; }, 2s);
    }
    EXPECT_GT(page_clicks(overlay), 0) << "the click did not reach the overlay" << where();
    EXPECT_EQ(game.presses(), before) << "the game below got the click" << where();
    ASSERT_TRUE(overlay.set_ignore_cursor_events(true));
  }
};

// Every click at a clear spot of the overlay reaches the native window below it. Where the
// compositor offers the layer shell (kwin, sway) the overlay is a layer surface with an empty input
// region. Not in reach on mutter, which offers no layer shell: there the overlay is an XWayland
// window, and mutter gives an XWayland window's input the input region of its Wayland surface at
// every buffer it commits, which XWayland 22.1 never sets (the whole window), so the X input shape
// it reads when that changes holds only until the page draws again. Skipped there with the reason,
// so the table says so; VEYROLA_NATIVE_CLICKS=1 runs it all the same (with a newer XWayland).
TEST_F(WaylandSession, ClicksReachANativeWindowBelowTheOverlay) {
  app();
  const std::string manager = testing::window_manager_name();
  const bool anyway = std::getenv("VEYROLA_NATIVE_CLICKS") != nullptr;
  if (!anyway && manager == "Mutter")
    GTEST_SKIP() << "mutter offers no layer shell, and takes an XWayland window's input region from its Wayland "
                 << "surface at every frame the page draws, which XWayland 22.1 leaves covering the whole overlay";
  OverlayPage page;
  NativeGame game;
  ASSERT_TRUE(game.ready);
  const Rect m = monitors().front();
  const int x = m.x + m.width / 2, y = m.y + m.height / 2;
  ASSERT_TRUE(game.takes_a_click_at(x, y)) << "the game takes no click even without the overlay" << where();

  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(covers(*overlay, m)) << placement(*overlay) << where();
  GtkHarness::pump_for(1s);  // the compositor shows it by now
  clicks_go_through(game, *overlay, x, y);
  close_overlay();
}

// Above the native full-screen game.
TEST_F(WaylandSession, OverlayIsAboveANativeFullScreenWindow) {
  app();
  OverlayPage page;
  NativeGame game;
  ASSERT_TRUE(game.ready);
  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  const Rect m = monitors().front();
  ASSERT_TRUE(covers(*overlay, m)) << placement(*overlay) << where();
  is_above(game, *overlay, m);
  close_overlay();
}

// A page whose web process ends (killed, out of memory) is loaded again in a window built anew:
// that window is what the overlay was, above the native full-screen game and letting every click
// through to it.
TEST_F(WaylandSession, AnOverlayLoadedAgainAfterItsPageEndedIsAboveTheGameAndClickThrough) {
  auto& a = app();
  auto state = a.try_state<app::AppState>();
  if (!state) a.manage(state = std::make_shared<app::AppState>(app::Settings{}));
  OverlayPage page;
  NativeGame game;
  ASSERT_TRUE(game.ready);
  const Rect m = monitors().front();
  const int x = m.x + m.width / 2, y = m.y + m.height / 2;
  ASSERT_TRUE(game.takes_a_click_at(x, y)) << "the game takes no click even without the overlay" << where();

  GtkHarness::drop_spare(a, "overlay");
  const auto before = testing::web_processes();
  ASSERT_TRUE(overlay::confirm_overlay(a, *state, page.url(), 0));
  auto ended = a.get_window("overlay");
  ASSERT_TRUE(ended && GtkHarness::wait_loaded(*ended));
  const bool layer = layer_surface(*ended);
  for (int pid : testing::web_processes())
    if (!before.count(pid)) ::kill(pid, SIGKILL);
  std::shared_ptr<shell::Window> overlay;
  ASSERT_TRUE(GtkHarness::pump_until([&] {
    overlay = a.get_window("overlay");
    return overlay && overlay != ended;
  }, 20s)) << "the page was not loaded again";
  ASSERT_TRUE(GtkHarness::wait_loaded(*overlay));
  EXPECT_EQ(layer_surface(*overlay), layer);
  ASSERT_TRUE(covers(*overlay, m)) << placement(*overlay) << where();
  GtkHarness::pump_for(1s);
  // (Where the overlay is an X window, mutter gives it the clicks: see ClicksReachANativeWindowBelowTheOverlay.)
  if (layer) clicks_go_through(game, *overlay, x, y);
  is_above(game, *overlay, m);
  state->overlay_enabled.store(false);
  close_overlay();
}

// The compositor closes the overlay's layer surface when the output under it goes (a monitor
// unplugged or turned off mid-broadcast), and the layer library passes that on as a request to
// close the window. The compositors here cannot take an output away (sway 1.7 cannot turn off a
// headless output, kwin keeps its virtual ones), so the request is made as the library makes it.
// The overlay stays on with its page: a layer surface again, above the game, every click going
// through to it.
TEST_F(WaylandSession, TheOverlayOutlivesTheCompositorClosingItsSurface) {
  app();
  OverlayPage page;
  NativeGame game;
  ASSERT_TRUE(game.ready);
  const Rect m = monitors().front();
  const int x = m.x + m.width / 2, y = m.y + m.height / 2;
  ASSERT_TRUE(game.takes_a_click_at(x, y)) << "the game takes no click even without the overlay" << where();
  auto overlay = show_overlay(page, 0);
  ASSERT_TRUE(overlay);
  if (!layer_surface(*overlay)) {
    close_overlay();
    GTEST_SKIP() << "no layer shell here: the overlay is an X window";
  }
  ASSERT_TRUE(covers(*overlay, m)) << placement(*overlay) << where();

  gtk_window_close(dynamic_cast<shell::gtk::GtkShellWindow&>(*overlay).gtk_window());
  GtkHarness::pump_for(1s);
  ASSERT_EQ(app().get_window("overlay"), overlay) << "the overlay went with its surface";
  ASSERT_TRUE(covers(*overlay, m)) << placement(*overlay) << where();
  clicks_go_through(game, *overlay, x, y);
  is_above(game, *overlay, m);
  close_overlay();
}

// Whether the session's desktop portal offers global shortcuts.
bool portal_offers_global_shortcuts() {
  return std::system("gdbus introspect --session --dest org.freedesktop.portal.Desktop "
                     "--object-path /org/freedesktop/portal/desktop 2>/dev/null | "
                     "grep -q 'interface org.freedesktop.portal.GlobalShortcuts'") == 0;
}

// A key the desktop keeps for itself is not active, and the hotkey status says who holds it: KDE's
// portal answers that it bound the key, which then stays dead (Control+F1 is kwin's "Switch to
// Desktop 1"), though the X11 grab of it succeeds. A free key beside it is active.
TEST_F(WaylandSession, AKeyTheDesktopKeepsIsShownAsNotActive) {
  auto& a = app();
  if (!portal_offers_global_shortcuts()) GTEST_SKIP() << "no portal offers GlobalShortcuts here";
  if (testing::window_manager_name() != "KWin") GTEST_SKIP() << "which keys the desktop keeps is kwin's here";
  app::Hotkeys keys{"F7", "none", "none", "none", "Control+F1"};
  const auto registered = app::register_hotkeys(a, keys);
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("Control+F1 ("), std::string::npos) << registered.error();
  EXPECT_EQ(registered.error().find("F7 ("), std::string::npos) << registered.error();
  shell::Json status;
  app::hotkey_status(a, [&](Result<shell::Json> answer) {
    if (answer) status = std::move(*answer);
  });
  ASSERT_TRUE(status.is_object());
  EXPECT_TRUE(status["toggle_overlay"].is_null()) << status.dump();
  EXPECT_EQ(status["volume_down"], "KWin holds it for “Switch to Desktop 1”") << status.dump();

  // The key cap's trial of a key before it is saved says the same, and leaves nothing bound: no key
  // tried joins the program's set at the desktop.
  const auto tried = app::try_hotkey(a, "Control+F1");
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error(), "KWin holds it for “Switch to Desktop 1”");
  EXPECT_TRUE(app::try_hotkey(a, "F4"));
  ASSERT_EQ(std::system("gdbus call --session --dest org.kde.kglobalaccel --object-path /component/veyrola "
                        "--method org.kde.kglobalaccel.Component.shortcutNames | grep -q \"'F7'\""),
            0) << "the program's set at the desktop is not where it was looked for";
  EXPECT_NE(std::system("gdbus call --session --dest org.kde.kglobalaccel --object-path /component/veyrola "
                        "--method org.kde.kglobalaccel.Component.shortcutNames | grep -q \"'F4'\""),
            0) << "the tried F4 joined the program's set";
  ASSERT_TRUE(a.global_shortcut().unregister_all());
}

// A rebind moves the key at the portal too: with a native game focused, the new key acts and the
// old one goes to the game again.
TEST_F(WaylandSession, ARebindMovesTheKeyForNativeWindowsToo) {
  auto& a = app();
  if (!portal_offers_global_shortcuts()) GTEST_SKIP() << "no portal offers GlobalShortcuts here";
  std::atomic<int> presses{0};
  const auto count = [&](shell::App&, const std::string&, shell::ShortcutState s) {
    if (s == shell::ShortcutState::Pressed) ++presses;
  };
  NativeGame game;
  ASSERT_TRUE(game.ready);
  ASSERT_TRUE(game.takes_a_click_at(monitors().front().x + 20, monitors().front().y + 20)) << where();
  const auto game_keys = [&](const std::string& key) {
    std::size_t n = 0;
    for (const auto& line : game.process.lines()) n += line.starts_with("key " + key + " ");
    return n;
  };
  // One press of `key` reaches `where`: the program's handler, or else the game.
  const auto press_reaches = [&](const std::string& key, bool program) {
    const int before = presses;
    const std::size_t seen = game_keys(key);
    const auto arrived = [&] { return program ? presses > before : game_keys(key) > seen; };
    // (Pressed again only where the virtual keyboard lost the key while the focus moved.)
    for (int tries = 0; tries < 3 && !arrived(); ++tries) {
      if (!inject("key " + key)) return false;
      GtkHarness::pump_until(arrived, 5s);
    }
    return arrived() && (program ? game_keys(key) == seen : presses == before);
  };
  ASSERT_TRUE(a.global_shortcut().unregister_all());
  ASSERT_TRUE(a.global_shortcut().register_shortcut("F6", count));
  EXPECT_TRUE(press_reaches("F6", true)) << "F6 did not act" << where();
  ASSERT_TRUE(a.global_shortcut().unregister_all());
  ASSERT_TRUE(a.global_shortcut().register_shortcut("F5", count));
  EXPECT_TRUE(press_reaches("F5", true)) << "F5 did not act after the rebind" << where();
  EXPECT_TRUE(press_reaches("F6", false)) << "F6 still acts after the rebind" << where();
  ASSERT_TRUE(a.global_shortcut().unregister_all());
}

// The control window (the real program) comes forward over a native full-screen game when the user
// asks for it from the tray or by starting the program again (sway: marked urgent).
class WaylandControls : public DesktopControls {
 protected:
  void SetUp() override {
    if (!wayland_session_with_input()) GTEST_SKIP() << kNoInjection;
    DesktopControls::SetUp();
  }
  // The user clicks in the game where the control window is not (a desktop may keep the new game
  // below the window that had the focus): the game has the focus and the user's latest action.
  static bool play(NativeGame& game) {
    const Rect c = testing::geometry(program->control);
    const Rect m = monitors().front();
    for (const auto& [x, y] : {std::pair{m.x + 20, m.y + 20}, std::pair{m.x + m.width - 20, m.y + 20},
                               std::pair{m.x + 20, m.y + m.height - 20}, std::pair{m.x + m.width - 20, m.y + m.height - 20}})
      if (x < c.x || x >= c.x + c.width || y < c.y || y >= c.y + c.height) return game.takes_a_click_at(x, y);
    return false;
  }
};

// Keys typed at the compositor reach the program's grabs while an XWayland game has the focus
// (with a native Wayland window focused no X11 grab sees them: see the README).
TEST_F(WaylandControls, HotkeysActWhileAnXWaylandGameHasTheFocus) {
  Game game;
  ASSERT_TRUE(game.play()) << where();
  // (Focused again before each press: sway may move the keyboard focus as a virtual keyboard goes.)
  mutes_and_unmutes_by_f8([&] { return game.play() && inject("key F8"); }, 3);
}

// With a native Wayland game focused, F8 typed at the compositor reaches the program through the
// desktop's GlobalShortcuts portal, where the session offers it: each press mutes or unmutes once
// (the X11 grab and the portal never both act on it), and the game does not get the key.
TEST_F(WaylandControls, HotkeysActWhileANativeGameHasTheFocus) {
  const std::string log = program->log();
  const auto no_portal = log.find("hotkeys: no GlobalShortcuts portal");
  if (no_portal != std::string::npos)
    GTEST_SKIP() << "no portal offers GlobalShortcuts here: " << log.substr(no_portal, log.find('\n', no_portal) - no_portal);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return program->log().find("portal bound F8 to") != std::string::npos; }, 10s))
      << "the portal did not bind F8" << where();
  NativeGame game;
  ASSERT_TRUE(game.ready);
  ASSERT_TRUE(play(game)) << where();
  const auto keys_to_game = [&] {
    std::size_t n = 0;
    for (const auto& line : game.process.lines()) n += line.starts_with("key F8 ");
    return n;
  };
  // F8 typed until `done` (pressed again only where the virtual keyboard lost the key while the
  // focus moved).
  const auto f8_until = [](const std::function<bool()>& done) {
    for (int tries = 0; tries < 3 && !done(); ++tries) {
      if (!inject("key F8")) return false;
      GtkHarness::pump_until(done, 10s);
    }
    return done();
  };
  const bool muted = program->settings().value("muted", false);
  for (const bool want : {!muted, muted}) {
    SCOPED_TRACE(want ? "muting" : "unmuting");
    const auto is = [&] { return program->settings().value("muted", !want) == want; };
    ASSERT_TRUE(f8_until(is)) << "F8 did not reach the program" << where();
    // A press that acted twice would flip the state straight back.
    EXPECT_FALSE(GtkHarness::pump_until([&] { return !is(); }, 2s)) << "one F8 acted twice" << where();
  }
  EXPECT_EQ(keys_to_game(), 0u) << "the game got F8" << where();

  // A restart keeps the key: the next start's session finds the set the first one made (a set of
  // its own would find F8 taken by the first).
  const auto bound = [] {
    const std::string log = program->log();
    std::size_t n = 0;
    for (auto at = log.find("portal bound F8 to F8"); at != std::string::npos; at = log.find("portal bound F8 to F8", at + 1)) ++n;
    return n;
  };
  const std::size_t before = bound();
  delete program;
  start_program();
  ASSERT_NE(program->control, 0u) << "the program did not start again";
  ASSERT_TRUE(GtkHarness::pump_until([&] { return bound() > before; }, 20s)) << program->log() << where();
  EXPECT_EQ(program->log().find("FAILED to register"), std::string::npos) << program->log() << where();
  ASSERT_TRUE(play(game)) << where();
  EXPECT_TRUE(f8_until([&] { return program->settings().value("muted", muted) != muted; }))
      << "F8 did not reach the program after a restart" << where();
  EXPECT_EQ(keys_to_game(), 0u) << "the game got F8" << where();
}

TEST_F(WaylandControls, ShowControlsInTheTrayComesOverANativeFullScreenGame) {
  NativeGame game;
  ASSERT_TRUE(game.ready);
  ASSERT_TRUE(play(game)) << where();
  clear_urgency();
  ASSERT_TRUE(testing::click_tray_item(program->process.pid(), "Show Controls"));
  EXPECT_TRUE(controls_in_front()) << "active window " << testing::active_window() << where();
}

TEST_F(WaylandControls, ASecondStartComesOverANativeFullScreenGame) {
  NativeGame game;
  ASSERT_TRUE(game.ready);
  ASSERT_TRUE(play(game)) << where();
  clear_urgency();
  Child again({(kBinaryDir / "veyrola").string()}, {"DESKTOP_STARTUP_ID"});
  EXPECT_EQ(again.wait_exit(20s), 0);
  EXPECT_TRUE(controls_in_front()) << "active window " << testing::active_window() << where();
}

}  // namespace
}  // namespace veyrola
