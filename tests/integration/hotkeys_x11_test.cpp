// Global hotkeys against a real X server: xdotool presses keys through XTEST, the grabs on the
// root window catch them, and "hotkey-action" reaches the control page and native listeners.
// Each test runs in its own process (ctest), so the harness app is made with the facility here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>

#include "app/hotkeys.hpp"
#include "harness.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Status

namespace veyrola {
namespace {

using testing::GtkHarness;

struct Actions {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

shell::gtk::GtkShellApp& app_with_shortcuts(Actions& actions) {
  testing::HarnessOptions o;
  o.facilities = {shell::Facility::GlobalShortcut};
  auto& a = GtkHarness::app(o);
  a.listen("hotkey-action", [&actions](const shell::Json& payload) {
    std::lock_guard lock(actions.mutex);
    actions.seen.push_back(payload.get<std::string>());
  });
  return a;
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Presses keys while the main loop goes on, as a user does while the program runs.
void press_live(const std::string& keys) { ASSERT_EQ(GtkHarness::run_program({"xdotool", "key", keys}), 0) << keys; }

bool wait_for_count(Actions& actions, std::size_t n) {
  return GtkHarness::pump_until([&] { return actions.get().size() >= n; });
}

TEST(HotkeysX11, F9ReachesTheControlPageAsToggleOverlay) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  shell::WebviewWindowOptions o;
  o.label = "control";
  o.url = "index.html";
  auto w = a.build_window(o);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(GtkHarness::wait_loaded(**w));
  ASSERT_TRUE(GtkHarness::run_js(**w,
                                 "window.__got = [];"
                                 "document.addEventListener('vyr-event', (e) => { const d = JSON.parse(e.detail);"
                                 " window.__got.push([d.event, d.payload]); });"));
  ASSERT_TRUE(GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:event|listen", R"({"event":"hotkey-action"})")));

  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  xdotool("key F9");
  ASSERT_TRUE(wait_for_count(actions, 1));
  EXPECT_EQ(actions.get(), std::vector<std::string>{"ToggleOverlay"});

  std::string got;
  ASSERT_TRUE(GtkHarness::pump_until([&] {
    auto r = GtkHarness::run_js(**w, "return window.__got;", std::chrono::seconds(2));
    got = r ? *r : r.error();
    return got != "[]";
  }));
  EXPECT_EQ(got, R"([["hotkey-action","ToggleOverlay"]])");
}

TEST(HotkeysX11, ModifierCombinationsWorkWhateverLockState) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  xdotool("key ctrl+shift+Up");
  xdotool("key Num_Lock ctrl+shift+Down Num_Lock");
  xdotool("key Caps_Lock F11 Caps_Lock");
  ASSERT_TRUE(wait_for_count(actions, 3));
  EXPECT_EQ(actions.get(), (std::vector<std::string>{"VolumeUp", "VolumeDown", "BackToSettings"}));
}

TEST(HotkeysX11, HoldingAKeyGivesOnePress) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  // F8 held long enough for the server to repeat it; F9 afterwards marks the end.
  xdotool("keydown F8 sleep 1.2 keyup F8 key F9");
  ASSERT_TRUE(wait_for_count(actions, 2));
  EXPECT_EQ(actions.get(), (std::vector<std::string>{"Mute", "ToggleOverlay"}));
}

TEST(HotkeysX11, AfterARebindOnlyTheNewKeyFires) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  app::Hotkeys rebound;
  rebound.toggle_overlay = "Super+K";
  rebound.mute = "none";
  ASSERT_TRUE(app::register_hotkeys(a, rebound).has_value());
  // F11 last marks the end: every earlier press has been delivered by then.
  xdotool("key F9 F8 super+k F11");
  ASSERT_TRUE(wait_for_count(actions, 2));
  EXPECT_EQ(actions.get(), (std::vector<std::string>{"ToggleOverlay", "BackToSettings"}));
}

TEST(HotkeysX11, ACombinationHeldByAnotherClientFailsAndTheOthersWork) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_Up), ControlMask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto result = app::register_hotkeys(a, app::Hotkeys{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "some hotkeys failed to register: Control+Shift+ArrowUp (`Control+Shift+ArrowUp` cannot be registered: "
            "another application has grabbed it)");
  xdotool("key F9 ctrl+shift+Down");
  ASSERT_TRUE(wait_for_count(actions, 2));
  EXPECT_EQ(actions.get(), (std::vector<std::string>{"ToggleOverlay", "VolumeDown"}));

  // Once the other client lets go, a new registration gets it.
  XCloseDisplay(other);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  xdotool("key ctrl+shift+Up");
  ASSERT_TRUE(wait_for_count(actions, 3));
  EXPECT_EQ(actions.get().back(), "VolumeUp");
}

// Every press counts: keys rolled into each other (the second goes down before the first comes
// up, so the second one's release goes to whoever has the focus, not to the program), then many
// single presses as a user makes them.
TEST(HotkeysX11, EveryPressCountsAlsoAfterKeysRolledIntoEachOther) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  ASSERT_EQ(GtkHarness::run_program({"xdotool", "keydown", "ctrl", "keydown", "shift", "keydown", "Up", "keydown", "Down",
                                     "keyup", "Up", "keyup", "Down", "keyup", "shift", "keyup", "ctrl"}),
            0);
  std::vector<std::string> expected{"VolumeUp", "VolumeDown"};
  constexpr std::size_t kPresses = 20;
  std::vector<std::string> singles{"xdotool", "key"};
  for (std::size_t i = 0; i < kPresses; ++i) {
    singles.push_back(i % 2 ? "ctrl+shift+Up" : "ctrl+shift+Down");
    expected.push_back(i % 2 ? "VolumeUp" : "VolumeDown");
  }
  ASSERT_EQ(GtkHarness::run_program(singles), 0);
  press_live("F11");  // marks the end: every earlier press has been delivered by then
  expected.push_back("BackToSettings");
  EXPECT_TRUE(wait_for_count(actions, expected.size()));
  EXPECT_EQ(actions.get(), expected);
}

// A window manager of the test's own, ended with the test.
class WindowManager {
 public:
  explicit WindowManager(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
      g_error_free(error);
      pid_ = 0;
    }
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  bool started() const { return pid_ > 0; }

 private:
  GPid pid_ = 0;
};

bool window_manager_runs(Display* d) { return XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != None; }

// Whether a client holds the combination with an XInput2 passive grab: one of our own is refused.
bool held_through_xinput2(Display* d, KeySym key, unsigned mods) {
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XIGrabModifiers grab{static_cast<int>(mods), 0};
  const int keyboard = 3;  // the virtual core keyboard
  mask.deviceid = keyboard;
  const KeyCode code = XKeysymToKeycode(d, key);
  int refused = XIGrabKeycode(d, keyboard, code, DefaultRootWindow(d), XIGrabModeAsync, XIGrabModeAsync, False, &mask,
                              1, &grab);
  XIGrabModifiers ours{static_cast<int>(mods), 0};
  XIUngrabKeycode(d, keyboard, code, DefaultRootWindow(d), 1, &ours);
  XSync(d, False);
  return refused > 0;
}

// GNOME's window manager keeps Control+Alt+Up and Down (workspace switching) through XInput2
// grabs, beside which the server accepts a core grab and then gives every press to the manager.
// Such a key counts as failed; the others still work.
TEST(HotkeysX11, KeysTheWindowManagerKeepsCountAsFailedUnderMutter) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  Display* probe = XOpenDisplay(nullptr);
  ASSERT_NE(probe, nullptr);
  if (window_manager_runs(probe)) {
    XCloseDisplay(probe);
    GTEST_SKIP() << "starts mutter itself: needs a display without a window manager";
  }
  WindowManager mutter({"mutter", "--x11", "--replace"});
  ASSERT_TRUE(mutter.started());
  // The probe holds each combination for a moment, and a grab mutter asks for in that moment is
  // refused for good. So it waits for the manager to own the screen without touching keys, then
  // probes a few times a second rather than in a tight loop.
  ASSERT_TRUE(GtkHarness::pump_until([&] { return window_manager_runs(probe); }, std::chrono::seconds(60)))
      << "mutter never took the screen";
  auto next_probe = std::chrono::steady_clock::now();
  const bool grabbed = GtkHarness::pump_until(
      [&] {
        if (std::chrono::steady_clock::now() < next_probe) return false;
        next_probe = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        // Both: mutter takes its bindings one after the other.
        return held_through_xinput2(probe, XK_Up, ControlMask | Mod1Mask) &&
               held_through_xinput2(probe, XK_Down, ControlMask | Mod1Mask);
      },
      std::chrono::seconds(60));
  XCloseDisplay(probe);
  ASSERT_TRUE(grabbed) << "mutter never took Control+Alt+Up and Down";

  app::Hotkeys workspace_keys;
  workspace_keys.volume_up = "Control+Alt+ArrowUp";
  workspace_keys.volume_down = "Control+Alt+ArrowDown";
  auto result = app::register_hotkeys(a, workspace_keys);
  ASSERT_FALSE(result.has_value()) << "a key that never reaches the program was registered";
  EXPECT_EQ(result.error(),
            "some hotkeys failed to register: "
            "Control+Alt+ArrowUp (`Control+Alt+ArrowUp` cannot be registered: another application has grabbed it), "
            "Control+Alt+ArrowDown (`Control+Alt+ArrowDown` cannot be registered: another application has grabbed it)");
  press_live("F9");
  EXPECT_TRUE(wait_for_count(actions, 1));
  EXPECT_EQ(actions.get(), std::vector<std::string>{"ToggleOverlay"});
  // The default set keeps clear of them.
  EXPECT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
}

TEST(HotkeysX11, UnparsableAndUnknownKeysAreErrors) {
  Actions actions;
  auto& a = app_with_shortcuts(actions);
  auto& service = a.global_shortcut();
  auto noop = [](shell::App&, const std::string&, shell::ShortcutState) {};
  auto bad = service.register_shortcut("Control+", noop);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid accelerator `Control+`: empty part");
  ASSERT_TRUE(service.register_shortcut("F7", noop).has_value());
  auto twice = service.register_shortcut("f7", noop);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "`f7` cannot be registered: it is already registered as `F7`");
  ASSERT_TRUE(service.unregister_all().has_value());
  EXPECT_TRUE(service.register_shortcut("f7", noop).has_value());
}

}  // namespace
}  // namespace veyrola
