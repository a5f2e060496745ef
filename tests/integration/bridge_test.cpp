/*
 * Drives real web views to check the path between page script and native code in both directions.
 * Requests leave the page as script, are answered by the shell or by the test's own handler, and
 * come back as JSON text that is compared exactly; native events travel the other way. A second
 * test runs the relay script by itself against a fake native handler to pin its size limit. Each
 * test waits for its page to load before running script, and destroys its window at the end.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "loopback_server.hpp"
#include "shell/gtk/bridge.hpp"
#include "support/log.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

// The handler's return value says whether it took the command. For "echo" it answers through the
// responder first and then returns true; for other names it returns false without answering, which
// is how "nope" ends as "not found".
shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.invoke_handler = [](shell::App&, shell::Invoke& call) {
    if (call.command != "echo") return false;
    // std::get throws unless the payload holds JSON, so "echo" must be called with JSON arguments
    // and not raw bytes.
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

  // The wording matters: a refusal by the ACL is a different answer from "not found", which an
  // unknown name gets.
  auto exit = GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:process|exit"));
  EXPECT_EQ(*exit, R"({"ok":false,"value":"Command plugin:process|exit not allowed by ACL"})");

  // Events reach the page's listeners through the relay once the page listens for them; what came
  // before (a hotkey pressed while the page still loads) is held until then, in order.
  auto relayed = GtkHarness::run_js(**w,
                                    "window.__got = [];"
                                    "document.addEventListener('vyr-event', (e) => { const d = JSON.parse(e.detail); window.__got.push([d.event, d.payload]); });"
                                    "return true;");
  ASSERT_TRUE(relayed);
  // The page's listener is already in place here, so an empty list below means the events were
  // held back, not that the page missed them.
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("Mute")));
  ASSERT_TRUE(a.emit("hotkey-action", shell::Json("VolumeUp")));
  // Gives a wrongly early delivery time to arrive; without the wait the empty list would prove
  // little.
  GtkHarness::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(GtkHarness::run_js(**w, "return window.__got;").value_or(""), "[]");
  ASSERT_TRUE(GtkHarness::run_js(**w, GtkHarness::invoke_js("plugin:event|listen", R"({"event":"hotkey-action"})")));
  // Sent after the listen call, so the final list shows that held events come before later ones.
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

// The relay refuses a request longer than the native side reads before it hands it on, so a page
// that sends huge ones costs the program nothing. Here the relay runs in a page of its own, with a
// stand-in for the native handler that notes what reaches it.
TEST(Bridge, TheRelayRefusesAnOversizedRequestBeforeItLeavesThePage) {
  auto& a = app();
  testing::LoopbackServer server(std::map<std::string, std::string>{{"/p.html", "<!doctype html><title>p</title>"}});
  shell::WebviewWindowOptions o;
  o.label = "relay-alone";
  o.url = server.url("/p.html");
  o.external = true;  // a web page: no relay of the program's own
  auto w = a.build_window(o);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(GtkHarness::wait_loaded(**w));
  // The fake handler is set up ahead of the relay in the same script. It keeps only the length of
  // each request and answers with a promise of JSON text.
  ASSERT_TRUE(GtkHarness::run_js(**w, "window.__posted = []; window.webkit = {messageHandlers: {veyrola: {postMessage: "
                                      "(t) => { window.__posted.push(t.length); return Promise.resolve('{\"ok\":true,\"value\":1}'); }}}};"
                                      + shell::gtk::relay_script() + "; return true;"));
  // The JSON around the padding takes 32 characters, so a pad of 1048576 - 32 gives exactly
  // 1048576 and passes, while one more gives 1048577 and is refused.
  const struct {
    const char* name;
    const char* pad;  // an expression for the request's padding
    const char* answer;
    bool handed_on;
  } cases[] = {
      {"at the limit", "'x'.repeat(1048576 - 32)", R"({"ok":true,"value":1})", true},
      {"one unit over", "'x'.repeat(1048576 - 31)",
       R"({"ok":false,"value":"malformed command request: JSON text of more than 1048576 bytes"})", false},
      {"20 MB", "'x'.repeat(20 << 20)",
       R"({"ok":false,"value":"malformed command request: JSON text of more than 1048576 bytes"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is emptied for each case, so its length counts this request alone. The reply
    // listener is added before the request is dispatched, and slice(2) drops the leading "1 "
    // (request id and space) from the reply.
    auto answer = GtkHarness::run_js(**w, std::string("window.__posted = []; const pad = ") + c.pad + ";" +
                                              "const request = JSON.stringify({cmd: 'echo', args: {pad}});"
                                              "if (request.length !== 32 + pad.length) return 'unexpected request length';" +
                                              "return await new Promise((resolve) => {"
                                              "  document.addEventListener('vyr-reply', (e) => resolve(e.detail.slice(2)), {once: true});"
                                              "  document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: '1 ' + request}));"
                                              "});");
    ASSERT_TRUE(answer) << answer.error();
    // The script returns the reply as a string, and run_js encodes results as JSON, so the
    // expected text is quoted and escaped once more by dump().
    EXPECT_EQ(*answer, shell::Json(c.answer).dump());
    EXPECT_EQ(GtkHarness::run_js(**w, "return window.__posted.length;").value_or("?"), c.handed_on ? "1" : "0");
  }
  ASSERT_TRUE((*w)->destroy());
  GtkHarness::pump_until([&] { return a.get_window("relay-alone") == nullptr; });
}

}  // namespace
}  // namespace veyrola
