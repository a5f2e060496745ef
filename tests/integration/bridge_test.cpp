#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/log.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.invoke_handler = [](shell::App&, shell::Invoke& call) {
    if (call.command != "echo") return false;
    call.responder->resolve(std::get<shell::Json>(call.payload));
    return true;
  };
  return GtkHarness::app(o);
}

TEST(Bridge, LocalControlPageReachesShellAndProgramCommands) {
  auto& a = app();
  shell::WebviewWindowOptions o;
  o.label = "control";
  o.url = "index.html";
  auto w = a.build_window(o);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(GtkHarness::wait_loaded(**w));

  auto version = GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:app|version"));
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, R"({"ok":true,"value":"2.0.9"})");

  auto echo = GtkHarness::run_js(**w, GtkHarness::invoke_js("echo", R"({"a":[1,2]})"));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, R"({"ok":true,"value":{"a":[1,2]}})");

  auto unknown = GtkHarness::run_js(**w, GtkHarness::invoke_js("nope"));
  EXPECT_EQ(*unknown, R"({"ok":false,"value":"Command nope not found"})");

  auto exit = GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:process|exit"));
  EXPECT_EQ(*exit, R"({"ok":false,"value":"Command plugin:process|exit not allowed by ACL"})");

  // Events reach the page's listeners through the relay once the page listens for them; what came
  // before (a hotkey pressed while the page still loads) is held until then, in order.
  auto relayed = GtkHarness::run_js(**w,
                                    "window.__got = [];"
                                    "document.addEventListener('vyr-event', (e) => { const d = JSON.parse(e.detail); window.__got.push([d.event, d.payload]); });"
                                    "return true;");
  ASSERT_TRUE(relayed);
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("Mute")));
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("VolumeUp")));
  GtkHarness::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(GtkHarness::run_js(**w, "return window.__got;").value_or(""), "[]");
  ASSERT_TRUE(GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:event|listen", R"({"event":"hotkey-action"})")));
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("VolumeDown")));
  const std::string all = R"([["hotkey-action","Mute"],["hotkey-action","VolumeUp"],["hotkey-action","VolumeDown"]])";
  std::string got;
  GtkHarness::pump_until([&] {
    got = GtkHarness::run_js(**w, "return window.__got;").value_or("");
    return got == all;
  });
  EXPECT_EQ(got, all);
  ASSERT_TRUE((*w)->destroy());
  GtkHarness::pump_until([&] { return a.get_window("control") == nullptr; });
}

}  // namespace
}  // namespace veyrola
