#pragma once
// A kept view while no window shows it. Its page makes way for an empty one, so the page's scripts,
// sounds and connections end, while the view's web process (and what that process readied to draw)
// stays for the next page. A page that does not let go in time (a script that never yields) has its
// web process ended; whenever the process ends while the view is parked, the view gets a fresh one
// with an empty page. Main thread only; the view is watched until this object goes.
#include <chrono>
#include <string>

#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

// How long a parked page may take to make way for the empty one.
inline constexpr std::chrono::milliseconds kParkedUnloadLimit{2000};

class ParkedView {
 public:
  ParkedView(WebKitWebView* view, std::string label);
  ~ParkedView();
  ParkedView(const ParkedView&) = delete;
  ParkedView& operator=(const ParkedView&) = delete;

 private:
  static gboolean on_unload_limit(gpointer data);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  void end_process();

  WebKitWebView* view_;  // a reference of our own: the window holding it may be destroyed first
  std::string label_;
  guint timer_ = 0;
};

}  // namespace veyrola::shell::gtk
