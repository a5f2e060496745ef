#include "shell/gtk/bridge.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/acl.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/page_calls.hpp"
#include "shell/gtk/page_refusals.hpp"
#include "shell/gtk/render_path.hpp"
#include "support/embedded_text.hpp"
#include "support/json_read.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace veyrola::shell::gtk {
namespace {

// What a bridged view's connections answer for: the page-message one on its content manager and
// the navigation one on each view that shares it. Owned by the content manager, which every such
// view holds until it is finalized, so it outlives the connections; a later owner re-points it.
// The rules (label, kind) stay with it while no window owns the view.
struct BridgeBinding {
  GtkShellApp* app;
  std::weak_ptr<GtkShellWindow> window;
  std::string label;
  PageKind kind;
};

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  auto window = binding->window.lock();
  JSCContext* js = jsc_value_get_context(value);
  // A message arriving after its window was destroyed (or parked) has no one to answer it.
  if (!window || !window->alive() || !jsc_value_is_string(value)) {
    auto v = adopt(jsc_value_new_string(js, R"({"ok":false,"value":"malformed bridge message"})"));
    webkit_script_message_reply_return_value(reply, v.get());
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  std::string request = text ? text.get() : "";
  // Parsed once here: every call of the page passes this way, so nothing is done twice. The
  // bounded reader: a call nested deeper than any record would overrun the stack further on.
  Json parsed;
  std::string malformed;
  if (auto read = json_read::parse(request)) parsed = std::move(*read);
  else malformed = read.error();
  const bool named = parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string();
  auto responder = std::make_shared<BridgeResponder>(reply, js, named ? parsed["cmd"].get<std::string>() : "");
  if (!malformed.empty()) {
    responder->reject(Json(fmt::format("malformed command request: {}", malformed)));
    return TRUE;
  }
  binding->app->handle_page_call(*window, std::move(parsed), std::move(responder));
  return TRUE;
}

// A left click (without Meta or Alt) on a target="_blank" link, or on any link while Control or
// Shift is held.
bool opens_in_browser(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  guint mods = webkit_navigation_action_get_modifiers(action);
  if (mods & (GDK_META_MASK | GDK_MOD1_MASK)) return false;
  return new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

void refuse(WebKitPolicyDecision* decision, const BridgeBinding& binding, std::string_view what, const char* uri) {
  log::warn(log::target::lib, "window `{}`: {} refused: {}", binding.label, what,
            std::string_view(url::without_credentials(uri ? uri : "")).substr(0, 200));
  webkit_policy_decision_ignore(decision);
}

// Links meant for the browser open there and the page stays. A window showing the app's own pages
// never leaves its origin: a dropped file or link, a plain link click or a script's navigation
// elsewhere is refused (a plain link click to a browser address still opens in the browser), so
// the page that holds the command channel is never replaced by one that may not use it.
gboolean decide_for_app_pages(WebKitPolicyDecision* decision, WebKitNavigationAction* action, const char* uri,
                              bool new_window, const BridgeBinding& binding) {
  if (uri && opens_in_browser(action, new_window) && binding.app->open_link_externally(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (new_window || is_local_page(uri ? uri : "", kScheme, binding.app->context().dev_server)) return FALSE;
  if (uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    (void)binding.app->open_link_externally(uri);
  refuse(decision, binding, "navigation away from the app's own pages", uri);
  return TRUE;
}

// A window of web pages stays on the web: the app's own pages are never shown there, nor a file,
// nor a document the page makes from data or a blob (which would leave the page's rules behind).
// Redirects and form posts ask here as well.
gboolean decide_for_web_pages(WebKitPolicyDecision* decision, const char* uri, bool new_window,
                              const BridgeBinding& binding) {
  // Its page opens nothing: not a window, not the browser (nobody clicks through the overlay).
  if (new_window) {
    refuse(decision, binding, "a new window", uri);
    return TRUE;
  }
  if (uri && is_web_page(uri)) return FALSE;
  refuse(decision, binding, "navigation off the web", uri);
  return TRUE;
}

// An answer the view cannot show (a file served as application/octet-stream, say) would be
// dropped without a word by the engine's default; it is refused here, with the download's line.
// (An answer marked as an attachment becomes a download, refused where downloads start.)
gboolean decide_for_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  if (answer && webkit_uri_response_get_http_headers(answer)) {
    const char* disposition =
        soup_message_headers_get_one(webkit_uri_response_get_http_headers(answer), "Content-Disposition");
    if (disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0) return FALSE;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  log_refused_download(request ? webkit_uri_request_get_uri(request) : nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit's policy call does not say which frame navigates, so each rule holds for frames too.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_for_response(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (binding->kind == PageKind::App) return decide_for_app_pages(decision, action, uri, new_window, *binding);
  return decide_for_web_pages(decision, uri, new_window, *binding);
}

// The engine's own menu (Back, Forward, Reload…) has no place in the program's windows; a
// development build keeps Inspect Element alone. (The control page asks for none at all: even
// refused here, a request costs the page its next press.)
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  if (static_cast<BridgeBinding*>(data)->app->context().dev_server.empty()) return TRUE;
  GObjectPtr<WebKitContextMenuItem> inspect;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
      inspect = ref(item);
  }
  if (!inspect) return TRUE;
  webkit_context_menu_remove_all(menu);
  webkit_context_menu_append(menu, inspect.get());
  return FALSE;
}

}  // namespace

void log_refused_download(const char* uri) {
  log::warn(log::target::lib, "a page's download refused: {}",
            std::string_view(url::without_credentials(uri ? uri : "")).substr(0, 200));
}

const std::string& relay_script() {
  static const std::string s(embedded::relay_js);
  return s;
}

namespace {

constexpr const char* kBindingKey = "veyrola-bridge-binding";

// Web pages get no relay: they may call nothing, so nothing they send should cost the program a
// thing (a page that floods the bridge would otherwise keep the main thread busy reading).
void add_page_scripts(WebKitUserContentManager* ucm, const std::vector<InitScript>& scripts, PageKind kind) {
  if (kind == PageKind::App) {
    UserScriptPtr relay(webkit_user_script_new_for_world(
        relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, relay.get());
  }
  for (const auto& s : scripts) {
    UserScriptPtr us(webkit_user_script_new(
        s.source.c_str(), s.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, us.get());
  }
}

}  // namespace

namespace {

BridgeBinding* binding_of(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  return ucm ? static_cast<BridgeBinding*>(g_object_get_data(G_OBJECT(ucm), kBindingKey)) : nullptr;
}

// What each view of a binding is connected to.
void connect_view(WebKitWebView* view, BridgeBinding* binding) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), binding);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), binding);
  if (binding->kind == PageKind::Web) refuse_page_dialogs(view, &binding->label);
}

}  // namespace

WebKitWebView* create_bridged_web_view(GtkShellApp& app, GtkShellWindow& window, const std::vector<InitScript>& scripts,
                                       bool transparent, PageKind kind) {
  // The view holds the content manager from here on; this owner lets go once the view has it.
  auto owned_ucm = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = owned_ucm.get();
  add_page_scripts(ucm, scripts, kind);
  auto* binding = new BridgeBinding{&app, window.weak_from_this(), window.label(), kind};
  g_object_set_data_full(G_OBJECT(ucm), kBindingKey, binding, +[](gpointer data) { delete static_cast<BridgeBinding*>(data); });
  if (kind == PageKind::App) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
    g_signal_connect_data(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                          G_CALLBACK(on_message_with_reply), binding, nullptr, GConnectFlags(0));
  }

  // Web pages run in a context of their own, whose web processes have a memory bound.
  WebKitWebContext* context = kind == PageKind::App ? app.web_context() : app.web_page_context();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  owned_ucm.reset();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, !app.context().dev_server.empty());
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  choose_rendering_path(settings, transparent);
  connect_view(view, binding);
  return view;
}

WebKitWebView* create_spare_web_view(WebKitWebView* view) {
  // The same context, content manager and settings as `view`; not related to it, so its pages get
  // a web process of their own.
  auto* fresh = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(view),
                                             "user-content-manager", webkit_web_view_get_user_content_manager(view),
                                             "settings", webkit_web_view_get_settings(view), nullptr));
  if (auto* binding = binding_of(fresh)) connect_view(fresh, binding);
  return fresh;
}

void rebind_bridged_web_view(WebKitWebView* view, GtkShellWindow& window, const std::vector<InitScript>& scripts,
                             PageKind kind) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  if (auto* binding = binding_of(view)) {
    binding->window = window.weak_from_this();
    binding->label = window.label();
    binding->kind = kind;
  }
  webkit_user_content_manager_remove_all_scripts(ucm);
  add_page_scripts(ucm, scripts, kind);
}

bool shows_app_pages(WebKitWebView* view) {
  auto* binding = view ? binding_of(view) : nullptr;
  return binding && binding->kind == PageKind::App;
}

}  // namespace veyrola::shell::gtk
