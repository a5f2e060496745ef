// Global hotkeys against a real X server: xdotool presses keys through XTEST, the grabs on the
// root window catch them, and "hotkey-action" reaches the control page and native listeners.
// Each test runs in its own process (ctest), so the harness app is made with the facility here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "app/hotkeys.hpp"
#include "harness.hpp"

#include <X11/Xlib.h>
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
  xdotool("key ctrl+alt+Up");
  xdotool("key Num_Lock ctrl+alt+Down Num_Lock");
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
  XGrabKey(other, XKeysymToKeycode(other, XK_Up), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto result = app::register_hotkeys(a, app::Hotkeys{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "some hotkeys failed to register: Control+Alt+ArrowUp (`Control+Alt+ArrowUp` cannot be registered: "
            "another application has grabbed it)");
  xdotool("key F9 ctrl+alt+Down");
  ASSERT_TRUE(wait_for_count(actions, 2));
  EXPECT_EQ(actions.get(), (std::vector<std::string>{"ToggleOverlay", "VolumeDown"}));

  // Once the other client lets go, a new registration gets it.
  XCloseDisplay(other);
  ASSERT_TRUE(app::register_hotkeys(a, app::Hotkeys{}).has_value());
  xdotool("key ctrl+alt+Up");
  ASSERT_TRUE(wait_for_count(actions, 3));
  EXPECT_EQ(actions.get().back(), "VolumeUp");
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
