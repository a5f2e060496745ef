#pragma once
// Watches the web process behind a view of web pages. The process may end under the page (a crash,
// a kill, the memory bound of the view's context) or stop answering (a script that never yields).
// Either way the page is gone for good: an unanswering process is ended here, and each end is told
// once, with the engine's reason, so the owner can bring the page back. Main thread only; the watch
// lets go of the view (signals, timer, pending probes) when it is destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

// How long a page's web process may leave a probe unanswered (or the engine call it unresponsive)
// before it is ended.
inline constexpr std::chrono::milliseconds kPageHangLimit{5000};
// How often the page is probed.
inline constexpr std::chrono::milliseconds kPageProbeEvery{1000};

class PageWatch {
 public:
  // `ended` is called with the reason each time the view's web process ends.
  PageWatch(WebKitWebView* view, std::string label, std::function<void(std::string reason)> ended);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // The reason the engine gives for an end, in the log's words.
  static std::string reason_text(WebKitWebProcessTerminationReason reason, bool ended_for_hang);

 private:
  struct Probe;
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_tick(gpointer data);
  static void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data);
  void tick();
  void end_hung_process(std::chrono::milliseconds silent);

  WebKitWebView* view_;
  std::string label_;
  std::function<void(std::string)> ended_;
  guint timer_ = 0;
  // Answers to probes find the watch through this token while it lives, and nothing after.
  std::shared_ptr<PageWatch*> token_;
  std::uint64_t probe_serial_ = 0;
  std::optional<std::chrono::steady_clock::time_point> probe_sent_;  // the unanswered probe's
  std::optional<std::chrono::steady_clock::time_point> unresponsive_since_;  // as the engine says
  bool ending_for_hang_ = false;
  bool process_gone_ = false;  // until the next page starts loading
};

}  // namespace veyrola::shell::gtk
