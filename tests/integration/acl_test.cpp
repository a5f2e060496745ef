// Who may call what, judged in the real web view: the control window's local page reaches the
// program's commands; a remote page (in the control window or the overlay) and an iframe reach
// nothing.
#include <mutex>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "context/context.hpp"
#include "harness.hpp"
#include "loopback_server.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

// A frame that tries to reach the native side from where it stands once its parent says "go".
const char* kFramePage = R"(<!doctype html><title>frame</title><script>
window.addEventListener('message', (e) => {
  if (e.data !== 'go') return;
  // Through its own document, as the page library calls: frames have no relay of their own.
  document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: '1 {"cmd":"overlay_shown","args":{}}'}));
  // Window messages in the form of an earlier relay, to itself, its parent and the top window.
  const call = (id) => ({__vyr: 'invoke', id, cmd: 'overlay_shown', args: {}});
  window.postMessage(call('frame-self'), '*');
  parent.postMessage(call('frame-parent'), '*');
  top.postMessage(call('frame-top'), '*');
  let direct = 'unreachable';
  try { window.webkit.messageHandlers.veyrola.postMessage('{"cmd":"overlay_shown","args":{}}'); direct = 'sent'; } catch (err) {}
  parent.postMessage({frameDone: true, direct}, '*');
});
</script>)";

testing::LoopbackServer& server() {
  static testing::LoopbackServer s(
      std::map<std::string, std::string>{{"/remote.html", "<!doctype html><title>remote</title><p>remote"}});
  return s;
}

// Names that reached the program's dispatcher, in order.
std::mutex g_seen_mutex;
std::vector<std::string> g_seen;
std::vector<std::string> seen() {
  std::lock_guard lock(g_seen_mutex);
  return g_seen;
}

shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.files = {{"/index.html", "<!doctype html><title>control</title><p>control"},
             // The window keeps to the app's own pages, frames included, so a frame here is one of
             // them: it shares the page's trust (it may script its parent), but it has no bridge
             // of its own.
             {"/framed.html", "<!doctype html><title>framed</title><iframe id=f src=\"frame.html\"></iframe>"},
             {"/frame.html", kFramePage}};
  o.grants = context::command_grants();
  o.invoke_handler = [](shell::App& a, shell::Invoke& call) {
    {
      std::lock_guard lock(g_seen_mutex);
      g_seen.push_back(call.command);
    }
    return app::invoke_handler(a, call);
  };
  return GtkHarness::app(o);
}

std::shared_ptr<shell::Window> open(const std::string& label, const std::string& url, bool external) {
  shell::WebviewWindowOptions o;
  o.label = label;
  o.url = url;
  o.external = external;
  auto w = app().build_window(o);
  EXPECT_TRUE(w) << w.error();
  if (!w) return nullptr;
  EXPECT_TRUE(GtkHarness::wait_loaded(**w));
  return *w;
}

std::string call(shell::Window& w, const std::string& cmd, const std::string& args = "{}") {
  auto r = GtkHarness::run_js(w, GtkHarness::invoke_js(cmd, args));
  return r ? *r : "script failed: " + r.error();
}

std::string refused(const std::string& cmd) {
  return R"({"ok":false,"value":"Command )" + cmd + R"( not allowed by ACL"})";
}

TEST(CommandAcl, LocalControlPageIsServed) {
  auto w = open("control", "index.html", false);
  ASSERT_TRUE(w);
  EXPECT_EQ(call(*w, "app_env"), R"({"ok":true,"value":"PROD"})");
  EXPECT_EQ(call(*w, "plugin:app|version"), R"({"ok":true,"value":"2.0.9"})");
  EXPECT_EQ(call(*w, "plugin:process|exit"), refused("plugin:process|exit"));
  EXPECT_EQ(call(*w, "plugin:window|set_size"), refused("plugin:window|set_size"));
  EXPECT_EQ(call(*w, "plugin:store|get"), refused("plugin:store|get"));
  // A granted shell command that nobody serves, and an unknown program command.
  EXPECT_EQ(call(*w, "plugin:path|join"), R"({"ok":false,"value":"Command plugin:path|join not found"})");
  EXPECT_EQ(call(*w, "App_env"), R"({"ok":false,"value":"Command App_env not found"})");
  // The page's own world cannot see the native handler: only the isolated relay can.
  EXPECT_EQ(GtkHarness::run_js(*w, "return typeof (window.webkit && window.webkit.messageHandlers &&"
                                   " window.webkit.messageHandlers.veyrola);")
                .value_or("?"),
            R"("undefined")");
  EXPECT_EQ(seen(), (std::vector<std::string>{"app_env", "App_env"}));
}

// A remote page has no bridge at all: what it sends is answered by nobody and reaches nothing.
TEST(CommandAcl, RemotePagesReachNothing) {
  for (const char* label : {"control", "overlay"}) {
    SCOPED_TRACE(label);
    auto w = open(label, server().url("/remote.html"), true);
    ASSERT_TRUE(w);
    EXPECT_EQ(call(*w, "app_env"), R"("no answer")");
    EXPECT_EQ(call(*w, "plugin:event|listen", R"({"event":"hotkey-action"})"), R"("no answer")");
    EXPECT_TRUE(seen().empty());
    ASSERT_TRUE(w->destroy());
    ASSERT_TRUE(GtkHarness::pump_until([&] { return !app().get_window(label); }));
  }
}

// Trust belongs to the control window, not to the address: the app's own page shown in the
// overlay window is served nothing.
TEST(CommandAcl, TheAppsOwnPageInTheOverlayWindowReachesNothing) {
  auto w = open("overlay", "index.html", false);
  ASSERT_TRUE(w);
  ASSERT_EQ(webkit_web_view_get_uri(dynamic_cast<shell::gtk::GtkShellWindow&>(*w).web_view()),
            std::string("veyrola://localhost/index.html"));
  for (const char* cmd : {"app_env", "bootstrap", "session_token", "check_for_update", "plugin:event|listen"})
    EXPECT_EQ(call(*w, cmd), refused(cmd));
  EXPECT_TRUE(seen().empty());
}

// A page that listens to native events, as the page library does: it keeps what arrives.
const char* kListen = "window.__events = []; document.addEventListener('vyr-event', (e) => window.__events.push("
                      "JSON.parse(e.detail))); return true;";

TEST(NativeEvents, ReachOnlyTheControlWindowsLocalPage) {
  auto control = open("control", "index.html", false);
  auto overlay = open("overlay", server().url("/remote.html"), true);
  auto other = open("other", "index.html", false);
  ASSERT_TRUE(control && overlay && other);
  for (auto* w : {control.get(), overlay.get(), other.get()}) ASSERT_TRUE(GtkHarness::run_js(*w, kListen));
  ASSERT_TRUE(GtkHarness::run_js(*control, GtkHarness::invoke_js("plugin:event|listen", R"({"event":"hotkey-action"})")));

  ASSERT_TRUE(app().emit("hotkey-action", shell::Json("ToggleOverlay")));
  const std::string delivered = R"([{"event":"hotkey-action","payload":"ToggleOverlay"}])";
  EXPECT_TRUE(GtkHarness::pump_until(
      [&] { return GtkHarness::run_js(*control, "return window.__events;").value_or("") == delivered; }));
  // Events to one view arrive in order: a later script finds any event that was sent before it.
  EXPECT_EQ(GtkHarness::run_js(*overlay, "return window.__events;").value_or("?"), "[]");
  EXPECT_EQ(GtkHarness::run_js(*other, "return window.__events;").value_or("?"), "[]");
}

TEST(CommandAcl, IframeInTheControlPageReachesNothing) {
  auto w = open("control", "framed.html", false);
  ASSERT_TRUE(w);
  // The frame makes its attempts and reports back; then the top page makes one call of its own.
  auto report = GtkHarness::run_js(*w, R"(
    return await new Promise((resolve) => {
      const frame = document.getElementById('f').contentWindow;
      const replies = [];
      document.addEventListener('vyr-reply', (e) => replies.push(e.detail));
      window.addEventListener('message', (e) => {
        const d = e.data;
        if (d && d.__vyr === 'reply') replies.push(d.id);
        if (d && d.frameDone) { clearInterval(timer); setTimeout(() => resolve({direct: d.direct, replies}), 0); }
      });
      const timer = setInterval(() => frame.postMessage('go', '*'), 50);
      setTimeout(() => resolve('frame never answered'), 5000);
    });)");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, R"({"direct":"unreachable","replies":[]})");
  EXPECT_EQ(call(*w, "app_env"), R"({"ok":true,"value":"PROD"})");
  // Only the top page's own call reached the dispatcher.
  EXPECT_EQ(seen(), std::vector<std::string>{"app_env"});
}

}  // namespace
}  // namespace veyrola

namespace veyrola {
namespace {

TEST(BridgeBadInput, ClearAnswersAndTheProgramGoesOn) {
  app().manage(std::make_shared<app::AppState>(app::default_settings()));
  auto w = open("control", "index.html", false);
  ASSERT_TRUE(w);
  // Arguments that are not an object hold no keys.
  EXPECT_EQ(call(*w, "app_env", "[1,2]"), R"({"ok":true,"value":"PROD"})");
  EXPECT_EQ(call(*w, "save_settings", "5"),
            R"({"ok":false,"value":"invalid args `settings` for command `save_settings`: command save_settings missing required key settings"})");
  // Raw bytes instead of an object.
  EXPECT_EQ(call(*w, "save_settings", "new Uint8Array([1,2,3])"),
            R"({"ok":false,"value":"invalid args `settings` for command `save_settings`: command save_settings expected a value for key settings but the IPC call used a bytes payload"})");
  // Odd bytes in a name: an unknown name, answered with the name as sent.
  EXPECT_EQ(call(*w, std::string("app_env\0", 8)), R"({"ok":false,"value":"Command app_env\u0000 not found"})");
  // A name that is no valid Unicode (a lone surrogate) cannot be read: a clear rejection.
  std::string script = GtkHarness::invoke_js("PLACEHOLDER");
  script.replace(script.find("\"PLACEHOLDER\""), 13, "'a\\ud800'");
  auto lone = GtkHarness::run_js(*w, script);
  ASSERT_TRUE(lone) << lone.error();
  EXPECT_TRUE(lone->starts_with(R"({"ok":false,"value":"malformed command request: )")) << *lone;
  // Deep nesting (as deep as the page's own engine lets it send) is refused whole by the bounded
  // reader, before anything that recurses per level sees it; shallower nesting reaches the reader.
  const auto nested = [](int levels, const std::string& inner) {
    return "(() => { let o = " + inner + "; for (let i = 0; i < " + std::to_string(levels) + "; i++) o = [o]; return o; })()";
  };
  const std::string refused = R"({"ok":false,"value":"malformed command request: JSON nested deeper than 64 levels"})";
  EXPECT_EQ(call(*w, "app_env", "{x: " + nested(20000, "1") + "}"), refused);
  EXPECT_EQ(call(*w, "save_settings", "{settings: " + nested(20000, "1") + "}"), refused);
  EXPECT_EQ(call(*w, "save_settings", "{settings: {url: " + nested(60, "1") + "}}"),
            R"({"ok":false,"value":"invalid args `settings` for command `save_settings`: invalid type: sequence, expected a string at `url`"})");
  EXPECT_EQ(call(*w, "app_env"), R"({"ok":true,"value":"PROD"})");
}

}  // namespace
}  // namespace veyrola
