#include "shell/gtk/page_calls.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "shell/acl.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"
#include "support/json_read.hpp"

namespace veyrola::shell::gtk {

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* js, std::string command)
    : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))), command_(std::move(command)) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_.exchange(true)) send(false, Json(fmt::format("command {} ended without an answer", command_)));
  auto* reply = reply_;
  auto* js = js_;
  post([reply, js] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

void BridgeResponder::resolve(const Json& value) {
  if (!answered_.exchange(true)) send(true, value);
}

void BridgeResponder::reject(const Json& value) {
  if (!answered_.exchange(true)) send(false, value);
}

void BridgeResponder::send(bool ok, const Json& value) {
  Json answer = Json::object();
  answer["ok"] = ok;
  answer["value"] = value;
  std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto* reply = webkit_script_message_reply_ref(reply_);
  auto* js = JSC_CONTEXT(g_object_ref(js_));
  post([reply, js, text] {
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

namespace {

// The shell's own commands, looked up by name; each answers through `reply`.
using ShellCommand = void (*)(GtkShellApp& app, const Json& args, Responder& reply);

void app_version(GtkShellApp& app, const Json&, Responder& reply) { reply.resolve(Json(app.context().package.version)); }

// Every event reaches every page once one listens for it; the page keeps its own listener table,
// with the handler in place before it asks. The id lets it end the subscription.
void event_listen(GtkShellApp& app, const Json& args, Responder& reply) {
  reply.resolve(Json(app.take_listener_id()));
  if (args.is_object() && args.contains("event") && args["event"].is_string()) {
    std::string event = args["event"].get<std::string>();
    app.run_on_main([&app, event] { app.page_listens(event); });
  }
}

void event_unlisten(GtkShellApp&, const Json&, Responder& reply) { reply.resolve(Json(nullptr)); }

// The same argument rules and texts as the program's own commands.
void opener_open_url(GtkShellApp& app, const Json& args, Responder& reply) {
  const bool has_url = args.is_object() && args.contains("url");
  auto url_arg = has_url ? json_read::read_string(args["url"])
                         : Result<std::string>(fail("command open_url missing required key url"));
  const std::string url = url_arg.value_or("");
  if (!url_arg) {
    reply.reject(Json("invalid args `url` for command `open_url`: " + url_arg.error()));
  } else if (!opener_allows(app.context().grants, url)) {
    reply.reject(Json(fmt::format("Not allowed to open url {}", url)));
  } else if (auto opened = app.opener().open_url(url); !opened) {
    reply.reject(Json(opened.error()));
  } else {
    reply.resolve(Json(nullptr));
  }
}

void process_restart(GtkShellApp& app, const Json&, Responder& reply) {
  reply.resolve(Json(nullptr));
  app.restart();
}

constexpr std::pair<std::string_view, ShellCommand> kShellCommands[] = {
    {"plugin:app|version", app_version},
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:process|restart", process_restart},
};

}  // namespace

void GtkShellApp::handle_page_call(GtkShellWindow& window, Json parsed, std::shared_ptr<Responder> reply) {
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    reply->reject(Json("malformed command request: no command name"));
    return;
  }
  const std::string command = parsed["cmd"].get<std::string>();
  if (auto judged = judge_command(ctx_.grants, command, window.label(), shows_local_page(window)); !judged) {
    reply->reject(Json(judged.error()));
    return;
  }
  const Json args = parsed.contains("args") ? parsed["args"] : Json::object();
  auto not_found = [&] { reply->reject(Json(fmt::format("Command {} not found", command))); };

  if (command.starts_with("plugin:")) {
    auto entry = std::find_if(std::begin(kShellCommands), std::end(kShellCommands),
                              [&](const auto& e) { return e.first == command; });
    if (entry == std::end(kShellCommands)) not_found();
    else entry->second(*this, args, *reply);
    return;
  }

  Invoke invoke;
  invoke.command = command;
  if (parsed.contains("bytes")) invoke.payload = parsed["bytes"].is_string() ? parsed["bytes"].get<std::string>() : "";
  else invoke.payload = args;
  invoke.window_label = window.label();
  invoke.responder = reply;
  if (!builder_.invoke_handler || !builder_.invoke_handler(*this, invoke)) not_found();
}

}  // namespace veyrola::shell::gtk
