#pragma once
// An in-memory desktop shell that records what the program asked of it: fast, headless and
// deterministic. Failures can be injected per operation.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace veyrola::testing {

using shell::Json;

class FakeWindow : public shell::Window {
 public:
  FakeWindow(std::string label, shell::WebviewWindowOptions options);
  const std::string& label() const override { return label_; }

  Status eval(std::string_view script) override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_position(shell::PhysicalPosition position) override;
  Status set_size(shell::PhysicalSize size) override;
  Status set_logical_size(double width, double height) override;
  Status set_resizable(bool resizable) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status destroy() override;
  Status ready_successor() override;
  Result<double> scale_factor() override;
  Result<shell::PhysicalSize> inner_size() override;
  void on_window_event(std::function<void(shell::WindowEvent)> handler) override;
  std::optional<std::string> page_ended() const override;

  // Sends an event to the attached handlers, as the desktop would.
  void fire(shell::WindowEvent event);
  // The page's web process ends for `reason`, as the desktop would tell it.
  void end_page(std::string reason);

  // What was asked, in order: "show", "set_position 10,20", "eval <script>", …
  std::vector<std::string> calls() const;
  std::vector<std::string> scripts() const;

  std::mutex mutex;
  shell::WebviewWindowOptions options;
  std::map<std::string, std::string> failures;  // operation name → error text to answer
  double scale = 1.0;
  shell::PhysicalSize inner{607, 823};
  shell::PhysicalPosition position;
  bool visible = true;
  bool resizable = true;
  bool ignore_cursor = false;
  bool destroyed = false;
  std::optional<std::string> page_end;  // under `mutex`
  std::vector<std::string> log;
  std::vector<std::function<void(shell::WindowEvent)>> handlers;
  class FakeApp* owner = nullptr;

 private:
  Status record(std::string op, std::string detail = {});
  std::string label_;
};

class FakeShortcuts : public shell::GlobalShortcut {
 public:
  Status unregister_all() override;
  Status register_shortcut(std::string_view accelerator, shell::ShortcutHandler handler) override;
  // Simulates a press (and release) of a registered accelerator; false when none is registered.
  bool press(shell::App& app, const std::string& accelerator, shell::ShortcutState state = shell::ShortcutState::Pressed);
  std::vector<std::string> registered() const;

  mutable std::mutex mutex;
  std::vector<std::pair<std::string, shell::ShortcutHandler>> active;
  std::map<std::string, std::string> refuse;  // accelerator → error text
  std::optional<std::string> unregister_error;
};

class FakeAutostart : public shell::Autostart {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  bool enabled = false;
  std::optional<std::string> error;
};

class FakeOpener : public shell::Opener {
 public:
  Status open_url(std::string_view url) override;
  std::vector<std::string> opened;
  std::optional<std::string> error;
  // Plays the browser: called with each URL after it was recorded; its answer is the opener's.
  std::function<Status(std::string_view url)> on_open;
};

// An in-memory credential store with the same limits as the real one; errors can be injected
// per operation.
class FakeCredentials : public shell::CredentialStore {
 public:
  shell::CredentialResult<std::unique_ptr<shell::CredentialEntry>> entry(std::string_view service,
                                                                       std::string_view account) override;
  std::optional<std::string> secret(const std::string& service, const std::string& account) const;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<shell::CredentialError> open_error, read_error, write_error, delete_error;
  std::vector<std::string> operations;  // "get", "set", "delete" in order
};

class FakeStore : public shell::Store {
 public:
  std::optional<Json> get(std::string_view key) override;
  void set(std::string_view key, Json value) override;
  Status save() override;
  class FakeApp* owner = nullptr;
  std::string file;
  Json content = Json::object();
};

class FakeApp : public shell::App {
 public:
  FakeApp();
  ~FakeApp() override;

  const shell::Context& context() const override { return ctx; }
  const shell::Paths& paths() const override { return dirs; }
  Runtime& runtime() override { return *rt; }

  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<shell::Window>> build_window(const shell::WebviewWindowOptions& options) override;
  Result<std::vector<shell::Monitor>> available_monitors() override;
  Result<std::optional<shell::Monitor>> primary_monitor() override;
  Result<std::vector<shell::DisplayPath>> display_paths() override;
  bool screen_composited() override { return composited; }
  void on_monitors_changed(std::function<void()> handler) override;
  Status emit(std::string_view event, const Json& payload) override;
  Status clear_web_data() override;
  void listen(std::string event, std::function<void(const Json&)> handler) override;
  void run_on_main(std::function<void()> work) override;
  // Queued until the test runs it with `run_delayed_work`: time passes only when a test says so.
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool on_main_thread() const override { return true; }
  Status create_tray(shell::TrayOptions options) override;
  Result<std::shared_ptr<shell::Store>> open_store(std::string_view file_name) override;
  shell::GlobalShortcut& global_shortcut() override { return shortcuts; }
  shell::Autostart& autostart() override { return autostart_; }
  shell::Opener& opener() override { return opener_; }
  shell::CredentialStore& credentials() override { return credential_store ? *credential_store : keyring; }
  void notify(std::string_view summary, std::string_view body) override {
    std::lock_guard lock(mutex);
    notifications.emplace_back(summary, body);
  }
  void exit(int code) override;
  void restart() override;

  // Helpers for tests.
  // Puts in the new monitor list and tells the listeners, as the desktop does after a monitor was
  // plugged in or out.
  void change_monitors(std::vector<shell::Monitor> list);
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  std::shared_ptr<FakeWindow> window(const std::string& label);
  std::vector<std::pair<std::string, Json>> emitted() const;
  // Waits until the run time has run every queued task (tests only).
  void drain();
  // With `defer_main_work`, work for the main thread waits in a queue until the test runs it, so a
  // test can order it against calls it makes itself.
  std::size_t pending_main_work() const;
  void run_main_work();
  // Throws the queued main-thread work away unrun, as a main loop that ends does.
  void drop_main_work();
  // Runs the delayed work queued so far, as if its time had come; answers how many jobs ran.
  std::size_t run_delayed_work();

  shell::Context ctx;
  shell::Paths dirs;
  std::unique_ptr<Runtime> rt;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<shell::Monitor> monitors;
  std::optional<std::string> monitors_error;
  std::optional<size_t> primary_index = 0;
  std::vector<shell::DisplayPath> display_path_list;
  std::optional<std::string> display_paths_error;
  bool composited = true;
  std::optional<std::string> build_error;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::string, std::string>> notifications;  // summary, body
  int web_data_clears = 0;
  std::optional<std::string> clear_web_data_error;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners;
  std::vector<std::function<void()>> monitor_listeners;
  std::vector<shell::TrayOptions> trays;
  std::optional<std::string> tray_error;
  FakeShortcuts shortcuts;
  FakeAutostart autostart_;
  FakeOpener opener_;
  FakeCredentials keyring;
  shell::CredentialStore* credential_store = nullptr;  // a real store instead of `keyring`
  // In-memory store files: file name → saved content. `store_error` fails every open,
  // `save_error` every save.
  std::map<std::string, Json> saved_files;
  std::map<std::string, std::shared_ptr<FakeStore>> open_stores;
  std::optional<std::string> store_error;
  std::optional<std::string> save_error;
  int save_count = 0;
  std::optional<int> exit_code;
  int restarts = 0;
  bool defer_main_work = false;
  std::vector<std::function<void()>> main_work;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_work;
};

}  // namespace veyrola::testing
