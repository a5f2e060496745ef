#include "shell/gtk/parked_view.hpp"

#include <utility>

#include "support/descriptors.hpp"
#include "support/log.hpp"

namespace veyrola::shell::gtk {

ParkedView::ParkedView(WebKitWebView* view, std::string label)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), label_(std::move(label)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ParkedView::on_terminated), this);
  // A process that has already stopped answering gets no empty page to hang on.
  if (!webkit_web_view_get_is_web_process_responsive(view_)) {
    end_process();
    return;
  }
  webkit_web_view_load_uri(view_, "about:blank");
  timer_ = g_timeout_add(static_cast<guint>(kParkedUnloadLimit.count()), &ParkedView::on_unload_limit, this);
}

ParkedView::~ParkedView() {
  if (timer_) g_source_remove(timer_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

gboolean ParkedView::on_unload_limit(gpointer data) {
  auto* parked = static_cast<ParkedView*>(data);
  parked->timer_ = 0;
  if (webkit_web_view_is_loading(parked->view_)) parked->end_process();
  return G_SOURCE_REMOVE;
}

void ParkedView::end_process() {
  log::warn(log::target::lib, "window `{}`: its page did not make way for an empty one: ending its web process",
            label_);
  webkit_web_view_terminate_web_process(view_);
}

void ParkedView::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* parked = static_cast<ParkedView*>(data);
  if (parked->timer_) g_source_remove(std::exchange(parked->timer_, 0));
  // The next page starts sooner in a process readied now. Whatever a library opened without
  // close-on-exec since the last process started is marked first.
  descriptors::seal_all();
  webkit_web_view_load_uri(view, "about:blank");
}

}  // namespace veyrola::shell::gtk
