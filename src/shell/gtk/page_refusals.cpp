#include "shell/gtk/page_refusals.hpp"

#include <chrono>
#include <string_view>

#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

constexpr const char* kLogKey = "veyrola-refusal-log";

// A page can ask again the moment it is refused (alert() in a loop): the log keeps the first
// refusals of each stretch of time and says how many more there were, rather than let one page
// fill it (and, with the log's size limit, wipe what came before).
struct RefusalLog {
  const std::string* label;
  std::chrono::steady_clock::time_point stretch_start{};
  unsigned logged = 0;
  unsigned unlogged = 0;
};
constexpr unsigned kLinesPerStretch = 10;
constexpr std::chrono::seconds kStretch{10};

void note(WebKitWebView* view, std::string_view what) {
  auto* log_state = static_cast<RefusalLog*>(g_object_get_data(G_OBJECT(view), kLogKey));
  if (!log_state) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - log_state->stretch_start >= kStretch) {
    if (log_state->unlogged)
      log::info(log::target::lib, "window `{}`: {} more of its page's requests refused without a log line each",
                *log_state->label, log_state->unlogged);
    *log_state = RefusalLog{log_state->label, now, 0, 0};
  }
  if (log_state->logged >= kLinesPerStretch) {
    ++log_state->unlogged;
    return;
  }
  ++log_state->logged;
  log::info(log::target::lib, "window `{}`: its page asked for {}: refused", *log_state->label, what);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      note(view, "an alert dialog");
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      note(view, "a confirm dialog (answered no)");
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      note(view, "a prompt dialog (answered with nothing)");
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // The page is being left (turned off, reloaded): it is let go.
      note(view, "a dialog before it is left (left without one)");
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
  return TRUE;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
  note(view, "printing");
  return TRUE;
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  note(view, "an HTTP sign-in");
  webkit_authentication_request_cancel(request);
  return TRUE;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  note(view, "a file chooser");
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

gboolean on_color_chooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer) {
  note(view, "a colour chooser");
  webkit_color_chooser_request_cancel(request);
  return TRUE;
}

gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer) {
  note(view, "an option menu");
  webkit_option_menu_close(menu);
  return TRUE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  note(view, G_OBJECT_TYPE_NAME(request));
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
  note(view, "a new window");
  return nullptr;
}

gboolean on_fullscreen(WebKitWebView* view, gpointer) {
  note(view, "full screen");
  return TRUE;
}

gboolean on_notification(WebKitWebView* view, WebKitNotification*, gpointer) {
  note(view, "a notification");
  return TRUE;
}

}  // namespace

void refuse_page_dialogs(WebKitWebView* view, const std::string* label) {
  g_object_set_data_full(G_OBJECT(view), kLogKey, new RefusalLog{label},
                         +[](gpointer data) { delete static_cast<RefusalLog*>(data); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
  g_signal_connect(view, "run-color-chooser", G_CALLBACK(on_color_chooser), nullptr);
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_option_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_fullscreen), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_notification), nullptr);
}

}  // namespace veyrola::shell::gtk
