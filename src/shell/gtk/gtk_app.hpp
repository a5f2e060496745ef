#pragma once
// The Linux desktop backend: GTK 3 windows with WebKitGTK web views, the app's own URI scheme,
// the page bridge and the platform facilities.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/main_thread.hpp"

namespace veyrola::shell::gtk {

inline constexpr const char* kScheme = "veyrola";
inline constexpr const char* kBridgeWorld = "veyrola-bridge";
inline constexpr const char* kBridgeHandler = "veyrola";

class GtkShellApp;

// A destroyed keep-warm window's widgets, hidden on a blank page until the next window with its
// label takes them over (main thread only).
struct SpareWebView {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool ignore_cursor = false;
};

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
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  void on_window_event(std::function<void(WindowEvent)> handler) override;

  // Main thread only.
  void create(const WebviewWindowOptions& options);
  // Builds the window on a spare's widgets instead of new ones.
  void adopt(const WebviewWindowOptions& options, SpareWebView spare);
  // Both null once the window is destroyed (or parked as a spare).
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  bool alive() const { return alive_.load(); }
  // Set at creation for windows that show the app's own pages: they never navigate elsewhere.
  bool own_pages_only() const { return own_pages_only_; }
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
  void apply_options(const WebviewWindowOptions& options);
  // Loads the options' page, connects the window's signals and shows it if asked.
  void open(const WebviewWindowOptions& options);
  // Signal callbacks; `data` is the window object (disconnected on destroy and when parked).
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_map(GtkWidget* widget, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  // Destroy for a keep-warm window: unload, hide and hand the widgets to the app as a spare.
  void park();

  GtkShellApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::atomic<bool> alive_{false};
  bool ignore_cursor_ = false;
  bool own_pages_only_ = false;
  // Scripts asked for before the first page has finished loading run once it has (main thread).
  bool first_load_done_ = false;
  bool load_started_ = false;  // a finish counts only after this window's own load has started
  bool keep_warm_ = false;
  std::vector<std::string> early_scripts_;
  bool resizable_ = true;
  std::mutex handlers_mutex_;
  std::vector<std::function<void(WindowEvent)>> handlers_;
};

class GtkShellApp final : public App {
 public:
  GtkShellApp(Builder builder, Context context);
  ~GtkShellApp() override;

  const Context& context() const override { return ctx_; }
  const Paths& paths() const override { return paths_; }
  Runtime& runtime() override { return *runtime_; }

  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> build_window(const WebviewWindowOptions& options) override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<DisplayPath>> display_paths() override;  // display_paths.cpp
  bool screen_composited() override;                            // compositor.cpp
  Status emit(std::string_view event, const Json& payload) override;
  void listen(std::string event, std::function<void(const Json&)> handler) override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  Status create_tray(TrayOptions options) override;
  Result<std::shared_ptr<Store>> open_store(std::string_view file_name) override;
  GlobalShortcut& global_shortcut() override;
  Autostart& autostart() override;
  Opener& opener() override;
  CredentialStore& credentials() override;
  void exit(int code) override;
  void restart() override;

  // Main thread only.
  WebKitWebContext* web_context() const { return web_context_; }
  const Builder& builder() const { return builder_; }
  void forget_window(const std::string& label);
  void keep_spare(const std::string& label, SpareWebView spare);
  // The label's spare once its blank page is in; otherwise none (the window is built anew).
  std::optional<SpareWebView> take_spare(const std::string& label);
  // Whether a spare for the label is ready to be taken over (any thread).
  bool has_spare(std::string_view label);
  // A page's call arriving through the bridge (its parsed request); answers through `reply`.
  void handle_page_call(GtkShellWindow& window, Json parsed, std::shared_ptr<Responder> reply);
  // A new id for a page's event subscription (any thread).
  std::uint64_t take_listener_id() { return next_listener_id_.fetch_add(1); }
  // Opens a link from a page in the system browser when its scheme is one a browser handles.
  bool open_link_externally(const std::string& uri);

  // Sets up the facilities in the builder's order, then, once the main loop runs, `finish_start`.
  [[noreturn]] void run();
  // Creates the declared windows and runs the setup hook; then serves the later starts that
  // arrived meanwhile. Main thread.
  void finish_start();
  // Another start of the program handed over: served now, or held until the setup hook returned.
  void on_other_start(std::vector<std::string> argv, std::string cwd);
  // The first part of `run`: GTK, the facilities and the app's URI scheme, without the declared
  // windows, the setup hook or the loop (tests drive the loop themselves).
  void start();

 private:
  void setup_facilities();
  void register_scheme();
  void set_default_window_icon();

  Builder builder_;
  Context ctx_;
  Paths paths_;
  std::unique_ptr<Runtime> runtime_;
  WebKitWebContext* web_context_ = nullptr;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::map<std::string, SpareWebView, std::less<>> spares_;  // main thread only
  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners_;
  std::unique_ptr<GlobalShortcut> shortcuts_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Opener> opener_;
  std::once_flag credentials_once_;
  std::unique_ptr<CredentialStore> credentials_;
  std::vector<std::shared_ptr<void>> keep_alive_;  // trays and other facility objects
  std::atomic<std::uint64_t> next_listener_id_{1};
  bool setup_returned_ = false;  // main thread
  std::vector<std::pair<std::vector<std::string>, std::string>> held_hand_overs_;
};

}  // namespace veyrola::shell::gtk
