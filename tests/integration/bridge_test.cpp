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

  // Events reach the page's listeners through the relay.
  auto listening = GtkHarness::run_js(**w,
                                      "window.__got = [];"
                                      "document.addEventListener('vyr-event', (e) => { const d = JSON.parse(e.detail); window.__got.push([d.event, d.payload]); });"
                                      "return true;");
  ASSERT_TRUE(listening);
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("Mute")));
  std::string got;
  GtkHarness::pump_until([&] {
    got = GtkHarness::run_js(**w, "return window.__got;").value_or("");
    return got != "[]";
  });
  EXPECT_EQ(got, R"([["hotkey-action","Mute"]])");
  ASSERT_TRUE((*w)->destroy());
  GtkHarness::pump_until([&] { return a.get_window("control") == nullptr; });
}

}  // namespace
}  // namespace veyrola
