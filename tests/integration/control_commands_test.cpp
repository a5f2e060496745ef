// The control page's own commands in the real web view: launch at login ends up as the XDG entry,
// a rebind (save, then reregister) moves the global hotkey, and grow_window sizes the real window
// and leaves it fixed. Each test runs in its own process (ctest), so the harness app is made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "harness.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using testing::GtkHarness;

// Fixture that each test builds first: it starts the harness app with the three facilities and
// opens the control page. The 607 × 823 size is the base the resize test counts from.
struct Page {
  Page() {
    testing::HarnessOptions o;
    o.facilities = {shell::Facility::Store, shell::Facility::GlobalShortcut, shell::Facility::Autostart};
    o.invoke_handler = app::invoke_handler;
    auto& a = GtkHarness::app(o);
    // load_settings takes the running app, so the state is made only after app(o). The check keeps
    // state that is already there, since app() answers the same app on later calls.
    if (!a.try_state<app::AppState>()) a.manage(std::make_shared<app::AppState>(app::load_settings(a)));
    shell::WebviewWindowOptions w;
    w.label = "control";
    w.url = "index.html";
    w.width = 607;
    w.height = 823;
    w.resizable = false;
    auto built = a.build_window(w);
    EXPECT_TRUE(built) << built.error();
    window = *built;
    EXPECT_TRUE(GtkHarness::wait_loaded(*window));
  }
  // Pumps the main loop until the page has its reply. The args text is pasted into the script as
  // an expression, so it must be valid JavaScript. A script that fails gives a null Json, which
  // equals no ok(...) value.
  shell::Json call(const std::string& cmd, const std::string& args = "{}") {
    auto r = GtkHarness::run_js(*window, GtkHarness::invoke_js(cmd, args));
    EXPECT_TRUE(r) << r.error();
    return r ? shell::Json::parse(*r) : shell::Json();
  }
  static shell::Json ok(shell::Json value) { return {{"ok", true}, {"value", std::move(value)}}; }
  shell::gtk::GtkShellApp& app() { return GtkHarness::app(); }
  std::shared_ptr<shell::Window> window;
};

TEST(ControlCommands, LaunchAtLoginIsTheXdgAutostartEntry) {
  Page page;
  // XDG_CONFIG_HOME has to be set, and the first check below needs it to hold no entry yet.
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "veyrola.desktop";
  EXPECT_EQ(page.call("get_autostart"), Page::ok(false));
  EXPECT_EQ(page.call("set_autostart", R"({"enabled": true})"), Page::ok(nullptr));
  EXPECT_EQ(page.call("get_autostart"), Page::ok(true));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // The newlines on both sides make this match a whole line: TryExec= or extra arguments after the
  // path would not pass. The expected program is this test binary, because the app runs inside it.
  EXPECT_NE(text.str().find("\nExec=" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos)
      << text.str();
  EXPECT_EQ(page.call("set_autostart", R"({"enabled": false})"), Page::ok(nullptr));
  EXPECT_EQ(page.call("get_autostart"), Page::ok(false));
  EXPECT_FALSE(fs::exists(entry));
}

TEST(ControlCommands, ARebindMovesTheGlobalHotkey) {
  Page page;
  std::vector<std::string> actions;
  page.app().listen("hotkey-action", [&](const shell::Json& p) { actions.push_back(p.get<std::string>()); });
  // Registers the stored hotkeys before the change, so that the second call has old ones to
  // replace.
  EXPECT_EQ(page.call("reregister_hotkeys"), Page::ok(nullptr));

  auto settings = page.call("load_settings");
  ASSERT_EQ(settings["ok"], true);
  // Changes one key in the loaded settings and sends the whole object back, so the other hotkeys
  // stay as they were.
  settings["value"]["hotkeys"]["toggle_overlay"] = "Control+F7";
  EXPECT_EQ(page.call("save_settings", shell::Json{{"settings", settings["value"]}}.dump()), Page::ok(nullptr));
  EXPECT_EQ(page.call("reregister_hotkeys"), Page::ok(nullptr));

  // F11 marks the end: every earlier press has been delivered by then.
  ASSERT_EQ(std::system("xdotool key F9 ctrl+F7 F11"), 0);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return actions.size() >= 2; }));
  // Three presses, two actions: F9 gives none, ctrl+F7 and F11 one each. An F9 still bound to the
  // overlay would put a second ToggleOverlay ahead of BackToSettings.
  EXPECT_EQ(actions, (std::vector<std::string>{"ToggleOverlay", "BackToSettings"}));
}

TEST(ControlCommands, GrowWindowKeepsTheWidthAndTheWindowFixed) {
  Page page;
  auto* gtk = dynamic_cast<shell::gtk::GtkShellWindow*>(page.window.get());
  ASSERT_NE(gtk, nullptr);
  EXPECT_EQ(page.call("grow_window", R"({"delta": 57})"), Page::ok(nullptr));
  int w = 0, h = 0;
  ASSERT_TRUE(GtkHarness::pump_until([&] {
    gtk_window_get_size(gtk->gtk_window(), &w, &h);
    // 823 + 57 = 880. The resize arrives through the main loop, so the size is polled.
    return h == 880;
  })) << w << "x" << h;
  EXPECT_EQ(w, 607);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !GtkHarness::user_may_resize(gtk->gtk_window()); }));
}

}  // namespace
}  // namespace veyrola
