#include "shell/gtk/page_watch.hpp"

#include <algorithm>
#include <utility>

#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

// A world of the watch's own: the probe touches nothing of the page or of the bridge.
constexpr const char* kWatchWorld = "veyrola-watch";

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(std::optional<Clock::time_point> start, Clock::time_point now) {
  return start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *start) : std::chrono::milliseconds(0);
}

}  // namespace

// What an answer to a probe needs to find its watch (if it still lives) and to know it is the
// latest probe's.
struct PageWatch::Probe {
  std::weak_ptr<PageWatch*> watch;
  std::uint64_t serial;
};

PageWatch::PageWatch(WebKitWebView* view, std::string label, std::function<void(std::string)> ended)
    : view_(view), label_(std::move(label)), ended_(std::move(ended)), token_(std::make_shared<PageWatch*>(this)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageWatch::on_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageWatch::on_load_changed), this);
  timer_ = g_timeout_add(static_cast<guint>(kPageProbeEvery.count()), &PageWatch::on_tick, this);
}

PageWatch::~PageWatch() {
  g_source_remove(timer_);
  g_signal_handlers_disconnect_by_data(view_, this);
}

std::string PageWatch::reason_text(WebKitWebProcessTerminationReason reason, bool ended_for_hang) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return ended_for_hang ? "stopped answering" : "ended by the program";
  }
  return "ended";
}

void PageWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<PageWatch*>(data);
  const std::string why = reason_text(reason, std::exchange(w->ending_for_hang_, false));
  w->process_gone_ = true;
  w->probe_sent_.reset();
  w->unresponsive_since_.reset();
  w->ended_(why);
}

// A page committed in the view lives in the process that answers from now on (a navigation to
// another site may have moved it to a new one, and a probe sent to the old one may never come back).
void PageWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<PageWatch*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->process_gone_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->probe_sent_.reset();
    w->unresponsive_since_.reset();
  }
}

gboolean PageWatch::on_tick(gpointer data) {
  static_cast<PageWatch*>(data)->tick();
  return G_SOURCE_CONTINUE;
}

void PageWatch::tick() {
  if (process_gone_) return;
  const auto now = Clock::now();
  if (webkit_web_view_get_is_web_process_responsive(view_)) unresponsive_since_.reset();
  else if (!unresponsive_since_) unresponsive_since_ = now;
  const auto silent = std::max(since(probe_sent_, now), since(unresponsive_since_, now));
  if (silent >= kPageHangLimit) {
    end_hung_process(silent);
    return;
  }
  if (probe_sent_) return;
  probe_sent_ = now;
  auto* probe = new Probe{token_, ++probe_serial_};
  webkit_web_view_evaluate_javascript(view_, "0", 1, kWatchWorld, nullptr, nullptr, &PageWatch::on_probe_answered,
                                      probe);
}

void PageWatch::on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  // Finished whatever it says: an error (no page, a page going) is an answer too.
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  auto token = probe->watch.lock();
  if (!token) return;
  PageWatch* w = *token;
  if (probe->serial == w->probe_serial_) w->probe_sent_.reset();
}

void PageWatch::end_hung_process(std::chrono::milliseconds silent) {
  log::warn(log::target::lib, "window `{}`: its page has not answered for {} ms: ending its web process", label_,
            silent.count());
  ending_for_hang_ = true;
  probe_sent_.reset();
  unresponsive_since_.reset();
  webkit_web_view_terminate_web_process(view_);
}

}  // namespace veyrola::shell::gtk
