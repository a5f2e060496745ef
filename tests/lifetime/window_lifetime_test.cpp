// A window destroyed while its page has calls and a navigation in flight: what arrives afterwards
// (the program's late answer, the page's late message, the navigation's decision) finds nothing
// freed, and the window object answers every call with its "no longer exists" error. Built and run
// under AddressSanitizer by scripts/test, where a use of freed memory stops the run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;
using namespace std::chrono_literals;

// Program command `later`: its answer is kept back until the test gives it.
std::vector<std::shared_ptr<shell::Responder>>& held_answers() {
  static std::vector<std::shared_ptr<shell::Responder>> held;
  return held;
}

shell::gtk::GtkShellApp& app() {
  testing::HarnessOptions o;
  o.files = {{"/index.html", "<!doctype html><title>control</title><body>page</body>"}};
  o.invoke_handler = [](shell::App&, shell::Invoke& call) {
    if (call.command == "later") {
      held_answers().push_back(call.responder);
      return true;
    }
    if (call.command == "echo") {
      call.responder->resolve(std::get<shell::Json>(call.payload));
      return true;
    }
    return false;
  };
  o.grants = shell::Grants{};
  shell::Grant control;
  control.windows = {"control"};
  o.grants->own_commands = control;
  o.grants->allowed.emplace_back("plugin:app|version", std::vector<shell::Grant>{control});
  return GtkHarness::app(o);
}

std::shared_ptr<shell::gtk::GtkShellWindow> open_control(bool keep_warm = false) {
  shell::WebviewWindowOptions o;
  o.label = "control";
  // Keep-warm windows are the overlay's kind: a page loaded by its address.
  o.url = keep_warm ? "veyrola://localhost/index.html" : "index.html";
  o.external = keep_warm;
  o.keep_warm = keep_warm;
  auto w = app().build_window(o);
  EXPECT_TRUE(w) << w.error();
  if (!w) return nullptr;
  EXPECT_TRUE(GtkHarness::wait_loaded(**w));
  return std::dynamic_pointer_cast<shell::gtk::GtkShellWindow>(*w);
}

// A page call sent through the relay without waiting for its answer.
void send_call(shell::Window& w, const std::string& cmd) {
  const std::string request = shell::Json{{"cmd", cmd}, {"args", shell::Json::object()}}.dump();
  auto sent = GtkHarness::run_js(w, "document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: '1 ' + " +
                                        shell::Json(request).dump() + "})); return true;");
  ASSERT_TRUE(sent) << sent.error();
}

// Holds back the next bridge message of a content manager, as a message still on its way is held:
// the backend's own handlers are blocked while it is caught, so it stays unanswered.
struct CaughtMessage {
  JSCValue* value = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  ~CaughtMessage() {
    if (value) g_object_unref(value);
    if (reply) webkit_script_message_reply_unref(reply);
  }
};

gboolean catch_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* caught = static_cast<CaughtMessage*>(data);
  if (caught->value) return FALSE;
  caught->value = JSC_VALUE(g_object_ref(value));
  caught->reply = webkit_script_message_reply_ref(reply);
  return TRUE;
}

template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string("(succeeded)") : r.error();
}

constexpr const char* kMessageSignal = "script-message-with-reply-received::veyrola";

TEST(WindowLifetime, DestroyedWithACallANavigationAndAMessageInFlight) {
  auto w = open_control();
  ASSERT_TRUE(w);
  int destroyed_events = 0;
  w->on_window_event([&](shell::WindowEvent e) { destroyed_events += e == shell::WindowEvent::Destroyed; });

  // 1. A program command that will answer only after the window is gone.
  held_answers().clear();
  send_call(*w, "later");
  ASSERT_TRUE(GtkHarness::pump_until([] { return !held_answers().empty(); }));

  // 2. A page message caught on its way: it reaches the backend only after the destroy.
  WebKitWebView* view = w->web_view();
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  // Whoever still holds the web view (an unfinished script call does) keeps its content manager.
  g_object_ref(view);
  CaughtMessage caught;
  guint signal_id = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  std::vector<gulong> blocked;
  for (int i = 0; i < 16; ++i) {
    gulong id = g_signal_handler_find(ucm, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), signal_id, 0,
                                      nullptr, nullptr, nullptr);
    if (!id) break;
    g_signal_handler_block(ucm, id);
    blocked.push_back(id);
  }
  ASSERT_FALSE(blocked.empty());
  gulong catcher = g_signal_connect(ucm, kMessageSignal, G_CALLBACK(catch_message), &caught);
  send_call(*w, "echo");
  ASSERT_TRUE(GtkHarness::pump_until([&] { return caught.value != nullptr; }));
  g_signal_handler_disconnect(ucm, catcher);
  for (gulong id : blocked) g_signal_handler_unblock(ucm, id);

  // 3. A navigation whose policy decision is still to come when the window goes.
  ASSERT_TRUE(GtkHarness::run_js(*w, "setTimeout(() => { location.href = 'https://example.invalid/'; }, 0); return true;"));

  ASSERT_TRUE(w->destroy());
  ASSERT_TRUE(GtkHarness::pump_until([] { return app().get_window("control") == nullptr; }));
  GtkHarness::pump_for(200ms);  // the navigation's decision, if any, arrives now

  // What GTK freed is no longer reachable through the window object.
  EXPECT_EQ(w->web_view(), nullptr);
  EXPECT_EQ(w->gtk_window(), nullptr);
  EXPECT_EQ(destroyed_events, 1);

  // The late message reaches the bridge handler, which answers it without the window.
  gboolean handled = FALSE;
  g_signal_emit_by_name(ucm, kMessageSignal, caught.value, caught.reply, &handled);
  EXPECT_TRUE(handled);

  // The program's late answer, from the main thread and from a worker.
  ASSERT_EQ(held_answers().size(), 1u);
  held_answers()[0]->resolve(shell::Json("late"));
  std::thread([r = held_answers()[0]] { r->resolve(shell::Json("later still")); }).join();
  held_answers().clear();
  GtkHarness::pump_for(50ms);

  // Every call on the destroyed window answers the same error and touches nothing.
  const std::string gone = "window `control` no longer exists";
  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"eval", [&] { return error_of(w->eval("1")); }},
      {"show", [&] { return error_of(w->show()); }},
      {"hide", [&] { return error_of(w->hide()); }},
      {"set_focus", [&] { return error_of(w->set_focus()); }},
      {"set_size", [&] { return error_of(w->set_size({100, 100})); }},
      {"set_logical_size", [&] { return error_of(w->set_logical_size(100, 100)); }},
      {"set_ignore_cursor_events", [&] { return error_of(w->set_ignore_cursor_events(true)); }},
      {"destroy", [&] { return error_of(w->destroy()); }},
      {"scale_factor", [&] { return error_of(w->scale_factor()); }},
      {"inner_size", [&] { return error_of(w->inner_size()); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), gone) << name;
  w->eval_in_bridge_world("1");  // events still on their way to the destroyed window are dropped
  EXPECT_EQ(destroyed_events, 1);

  g_object_unref(view);  // the view and its content manager go now
  GtkHarness::pump_for(50ms);
}

// A keep-warm window's widgets are handed to the next window with its label, with a fresh view in
// place of the last page's: the page's calls are answered for the new window, and destroying that
// one leaves the late answers harmless too.
TEST(WindowLifetime, AWarmWindowHandedOnAnswersForItsNewWindow) {
  auto first = open_control(/*keep_warm=*/true);
  ASSERT_TRUE(first);
  GtkWindow* window = first->gtk_window();
  WebKitWebView* view = first->web_view();
  ASSERT_TRUE(first->destroy());
  EXPECT_EQ(first->web_view(), nullptr);
  ASSERT_TRUE(GtkHarness::pump_until([] { return app().has_spare("control"); }));

  auto second = open_control(/*keep_warm=*/true);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->gtk_window(), window);
  EXPECT_NE(second->web_view(), view);
  auto echo = GtkHarness::run_js(*second, GtkHarness::invoke_js("echo", R"({"n":2})"));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, R"({"ok":true,"value":{"n":2}})");

  held_answers().clear();
  send_call(*second, "later");
  ASSERT_TRUE(GtkHarness::pump_until([] { return !held_answers().empty(); }));
  ASSERT_TRUE(second->destroy());
  ASSERT_TRUE(GtkHarness::pump_until([] { return app().get_window("control") == nullptr; }));
  held_answers()[0]->resolve(shell::Json("late"));
  held_answers().clear();
  GtkHarness::pump_for(50ms);
  EXPECT_EQ(second->web_view(), nullptr);
}

}  // namespace
}  // namespace veyrola
