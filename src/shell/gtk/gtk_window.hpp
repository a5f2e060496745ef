#pragma once
// A window of the Linux desktop backend: a GTK 3 toplevel holding one bridged WebKitGTK web view.
// Every call from another thread hops to the main thread and finds the window gone once GTK has
// destroyed it (or it was parked as a keep-warm spare). A page shown in a window never finds a
// trace of the pages an earlier window with its label showed.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/main_thread.hpp"

namespace veyrola::shell::gtk {

class GtkShellApp;
class KeepAbove;
class PageWatch;
struct SpareWebView;

// A size in GTK's logical pixels as physical pixels at `scale` (never negative).
PhysicalSize to_physical(int w, int h, int scale);

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShellApp& app, std::string label);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  Status eval(std::string_view script) override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_position(PhysicalPosition position) override;
  Status set_size(PhysicalSize size) override;
  Status set_logical_size(double width, double height) override;
  Status set_resizable(bool resizable) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status destroy() override;
  Status ready_successor() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  void on_window_event(std::function<void(WindowEvent)> handler) override;
  std::optional<std::string> page_ended() const override;

  // Main thread only.
  void create(const WebviewWindowOptions& options);
  // Builds the window on a spare's widgets instead of new ones.
  void adopt(const WebviewWindowOptions& options, SpareWebView spare);
  // Both null once the window is destroyed (or parked as a spare).
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  // Whether the page asked for is still to come in place of the empty page a kept view showed.
  bool page_to_come() const { return awaiting_page_; }
  bool alive() const { return alive_.load(); }
  // Evaluates a script in the bridge's isolated world (events to the page).
  void eval_in_bridge_world(const std::string& script);
  void dispatch_event(WindowEvent event);

 private:
  // A change made on the main thread while the window lives; "no longer exists" once it is gone.
  Status post_op(std::function<void(GtkShellWindow&)> op);
  // A read on the main thread (the caller waits) while the window lives; the same error otherwise.
  template <class T>
  Result<T> query(const std::function<T(GtkShellWindow&)>& read) {
    auto self = shared_from_this();
    return invoke_sync([self, &read]() -> Result<T> {
      if (!self->alive()) return fail(self->gone_text());
      return read(*self);
    });
  }
  std::string gone_text() const;
  void apply_input_shape();
  void show_all();
  void apply_options(const WebviewWindowOptions& options);
  // What the view needs of the options (a clear background, no drops on a remote page).
  void dress_view(const WebviewWindowOptions& options);
  // The app's own pages (its scheme, or the development server), or web pages.
  PageKind page_kind(const WebviewWindowOptions& options) const;
  // Loads the options' page, connects the window's signals and shows it if asked.
  void open(const WebviewWindowOptions& options);
  // Signal callbacks; `data` is the window object (disconnected on destroy and when parked).
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_map(GtkWidget* widget, gpointer data);
  void replace_blank();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_shown_again(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data);
  // For a window that keeps within its work area, now on `monitor`: the wished height, or what
  // fits of it.
  void fit_to_work_area(const GdkMonitor* monitor);
  // Sizes the window (logical pixels); a window the user may not resize is held at that size.
  void size_to(int width, int height);
  // Tells the window manager whether the user may resize the window (see size_to).
  void hold_size();
  // Destroy for a keep-warm window: end its page's web process, put a fresh view with a web process
  // of its own in place of it, hide the window (a clear one once that view has drawn) and hand the
  // widgets to the app as a spare.
  void park();
  // A view for this window's next page, in a web process of its own, beside the current one (below
  // it, as clear as it): realized at the window's size with an empty page, so it is ready to draw.
  WebKitWebView* fresh_view();
  // Lets go of a readied successor (its web process ends with it).
  void drop_successor();
  // Lets go of the view's signals and watch: the window no longer shows it (destroyed or parked).
  void release_view();
  void on_page_ended(std::string reason);

  GtkShellApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitWebView* successor_ = nullptr;  // readied for the next page (keep-warm windows), or none
  std::atomic<bool> alive_{false};
  bool ignore_cursor_ = false;
  // Scripts asked for before the first page has finished loading run once it has (main thread).
  bool first_load_done_ = false;
  bool load_started_ = false;  // a finish counts only after this window's own load has started
  bool keep_warm_ = false;
  bool adopted_ = false;      // the view is a kept one, readied with an empty page
  std::string blank_until_;   // the page that replaces the empty one once that is in
  bool awaiting_page_ = false;  // asked to replace the empty page, not yet started
  bool unmanaged_ = false;
  bool layer_ = false;  // a layer surface of the Wayland compositor (an unmanaged window there)
  std::unique_ptr<KeepAbove> keep_above_;  // an unmanaged window's, while it lives and is not parked
  std::unique_ptr<PageWatch> page_watch_;  // a web page's view, while the window shows it
  mutable std::mutex page_end_mutex_;
  std::optional<std::string> page_end_;    // under page_end_mutex_
  std::vector<std::string> early_scripts_;
  bool resizable_ = true;
  int width_ = 0, height_ = 0;  // logical pixels; the size last given, which a fixed window keeps
  bool fit_work_area_ = false;
  std::optional<std::pair<int, int>> left_at_;  // logical pixels; where a managed window's frame was when last hidden
  bool put_back_ = false;                       // shown again: the frame goes back to `left_at_` once mapped
  int wanted_height_ = 0;                // logical pixels; the height asked for, granted where it fits
  const GdkMonitor* fitted_on_ = nullptr;  // only compared, never used: the monitor of the last fit
  std::mutex handlers_mutex_;
  std::vector<std::function<void(WindowEvent)>> handlers_;
};

}  // namespace veyrola::shell::gtk
