#pragma once
// The Linux desktop backend's app: GTK 3 with WebKitGTK, its windows by label, the platform
// facilities and the start-up. The window, the app's URI scheme, the page bridge and page calls
// each have a file of their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/user_action.hpp"

typedef struct _GdkScreen GdkScreen;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace veyrola::shell::gtk {

class GtkShellWindow;

// A destroyed keep-warm window's widgets, with a fresh view (no page, no history), until the next
// window with its label takes them over; hidden, or for a clear window about to be once the fresh
// view has drawn (main thread only).
struct SpareWebView {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool ignore_cursor = false;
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
  void on_monitors_changed(std::function<void()> handler) override;
  Status emit(std::string_view event, const Json& payload) override;
  Status clear_web_data() override;
  void listen(std::string event, std::function<void(const Json&)> handler) override;
  void run_on_main(std::function<void()> work) override;
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool on_main_thread() const override;
  Status create_tray(TrayOptions options) override;
  Result<std::shared_ptr<Store>> open_store(std::string_view file_name) override;
  GlobalShortcut& global_shortcut() override;
  Autostart& autostart() override;
  Opener& opener() override;
  CredentialStore& credentials() override;
  void notify(std::string_view summary, std::string_view body) override;  // notifications.cpp
  void exit(int code) override;
  void restart() override;

  // Main thread only.
  WebKitWebContext* web_context() const { return web_context_; }
  // The context of web pages (the overlay's): the same stored data as the app's own, but web
  // processes held to a memory bound (and nothing of the app's scheme).
  WebKitWebContext* web_page_context() const { return web_page_context_; }
  const Builder& builder() const { return builder_; }
  void forget_window(const std::string& label);
  void keep_spare(const std::string& label, SpareWebView spare);
  // The label's spare, if there is one; otherwise none (the window is built anew).
  std::optional<SpareWebView> take_spare(const std::string& label);
  // Whether a spare for the label is there to be taken over (any thread).
  bool has_spare(std::string_view label);
  // A page's call arriving through the bridge (its parsed request); answers through `reply`
  // (page_calls.cpp).
  void handle_page_call(GtkShellWindow& window, Json parsed, std::shared_ptr<Responder> reply);
  // A new id for a page's event subscription (any thread).
  std::uint64_t take_listener_id() { return next_listener_id_.fetch_add(1); }
  // A page subscribed to `event`: from now on such events go to the pages, and what was emitted
  // under that name before (a hotkey pressed while the control page still loads) goes now, in order.
  void page_listens(const std::string& event);
  // Opens a link from a page in the system browser when its scheme is one a browser handles.
  bool open_link_externally(const std::string& uri);
  // The user's latest action that may bring a window forward (main thread).
  UserAction& user_action() { return user_action_; }
  // Whether the window's view shows one of the app's own pages now (main thread).
  bool shows_local_page(GtkShellWindow& window) const;

  // Sets up the facilities in the builder's order, then, once the main loop runs, `finish_start`.
  [[noreturn]] void run();
  // Creates the declared windows and runs the setup hook; then serves the later starts that
  // arrived meanwhile. Main thread.
  void finish_start();
  // Another start of the program handed over: served now, or held until the setup hook returned.
  void on_other_start(HandOver hand);
  // The first part of `run`: GTK, the facilities and the app's URI scheme, without the declared
  // windows, the setup hook or the loop (tests drive the loop themselves).
  void start();

 private:
  void setup_facilities();
  void register_scheme();  // app_scheme.cpp
  void create_web_page_context();
  void set_default_window_icon();
  void send_to_pages(std::string_view event, const Json& payload);
  static void on_screen_monitors_changed(GdkScreen* screen, gpointer data);

  Builder builder_;
  Context ctx_;
  Paths paths_;
  std::unique_ptr<Runtime> runtime_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebContext* web_page_context_ = nullptr;  // lives until the process ends
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::map<std::string, SpareWebView, std::less<>> spares_;  // main thread only
  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners_;
  std::vector<std::function<void()>> monitor_listeners_;  // under listeners_mutex_
  std::set<std::string, std::less<>> heard_;               // events a page listened for; under listeners_mutex_
  std::vector<std::pair<std::string, Json>> unheard_;      // emitted before that; under listeners_mutex_
  UserAction user_action_;
  std::unique_ptr<GlobalShortcut> shortcuts_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Opener> opener_;
  std::once_flag credentials_once_;
  std::unique_ptr<CredentialStore> credentials_;
  std::vector<std::shared_ptr<void>> keep_alive_;  // trays and other facility objects
  std::atomic<std::uint64_t> next_listener_id_{1};
  bool setup_returned_ = false;  // main thread
  std::vector<HandOver> held_hand_overs_;
};

}  // namespace veyrola::shell::gtk
