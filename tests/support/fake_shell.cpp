/*
 * Plays the desktop for tests: the program's calls change plain in-memory state, and the test
 * reads or sets that state directly. An operation first looks for an injected error and, in
 * general, changes its state only if there is none. `FakeApp` is the hub that owns the windows,
 * monitors, saved files and queues; windows and stores point back to it so they can remove or save
 * themselves there. Events go from the test through `fire`, `emit`, `press` or `change_monitors`
 * to handlers the program attached. Those handlers are copied under the mutex and called after it
 * is released, so they may call back into the same object.
 */
#include "fake_shell.hpp"

#include <fmt/format.h>

namespace veyrola::testing {

FakeWindow::FakeWindow(std::string label, shell::WebviewWindowOptions opts)
    : options(std::move(opts)), label_(std::move(label)) {
  // Read from the `options` member, because `opts` has already been moved from.
  resizable = options.resizable;
  visible = options.visible;
  ignore_cursor = options.ignore_cursor_events;
}

// The gate for the window operations: a destroyed window is refused first, then an error injected
// under `op`, and only a call that passes both is logged. Callers change their field only on
// success, so a failing `show` leaves both `visible` and the log as they were. It takes `mutex`
// itself, which is not recursive, so a caller must not hold it.
Status FakeWindow::record(std::string op, std::string detail) {
  std::lock_guard lock(mutex);
  if (destroyed) return fail("window not found");
  if (auto it = failures.find(op); it != failures.end()) return fail(it->second);
  log.push_back(detail.empty() ? op : op + " " + detail);
  return {};
}

Status FakeWindow::eval(std::string_view script) { return record("eval", std::string(script)); }
Status FakeWindow::show() {
  auto r = record("show");
  if (r) visible = true;
  return r;
}
Status FakeWindow::hide() {
  auto r = record("hide");
  if (r) visible = false;
  return r;
}
Status FakeWindow::unminimize() { return record("unminimize"); }
Status FakeWindow::set_focus() { return record("set_focus"); }
Status FakeWindow::set_position(shell::PhysicalPosition p) {
  auto r = record("set_position", fmt::format("{},{}", p.x, p.y));
  if (r) position = p;
  return r;
}
Status FakeWindow::set_size(shell::PhysicalSize s) {
  auto r = record("set_size", fmt::format("{}x{}", s.width, s.height));
  if (r) inner = s;
  return r;
}
Status FakeWindow::set_logical_size(double w, double h) {
  auto r = record("set_logical_size", fmt::format("{}x{}", w, h));
  // Logical size times `scale`, rounded by adding a half before the cast cuts off the fraction:
  // 401x300 at scale 1.5 gives 602 (from 601.5) by 450.
  if (r) inner = {static_cast<uint32_t>(w * scale + 0.5), static_cast<uint32_t>(h * scale + 0.5)};
  return r;
}
Status FakeWindow::set_resizable(bool on) {
  auto r = record("set_resizable", on ? "true" : "false");
  if (r) resizable = on;
  return r;
}
Status FakeWindow::set_ignore_cursor_events(bool on) {
  auto r = record("set_ignore_cursor_events", on ? "true" : "false");
  if (r) ignore_cursor = on;
  return r;
}
Status FakeWindow::ready_successor() { return record("ready_successor"); }

Status FakeWindow::destroy() {
  auto r = record("destroy");
  // A refused destroy, injected or repeated, leaves the window registered with its owner.
  if (!r) return r;
  {
    std::lock_guard lock(mutex);
    destroyed = true;
  }
  if (owner) {
    // The window's own lock is released by now, so the two mutexes are never held together here.
    // After the erase, `get_window` no longer finds the label and `build_window` may use it again.
    // With no owner the window is only marked destroyed.
    std::lock_guard lock(owner->mutex);
    owner->windows.erase(label_);
  }
  return {};
}
Result<double> FakeWindow::scale_factor() {
  // Queries are logged and can fail like commands, so they also show up in `calls`.
  if (auto r = record("scale_factor"); !r) return fail(r.error());
  return scale;
}
Result<shell::PhysicalSize> FakeWindow::inner_size() {
  if (auto r = record("inner_size"); !r) return fail(r.error());
  return inner;
}
void FakeWindow::on_window_event(std::function<void(shell::WindowEvent)> handler) {
  std::lock_guard lock(mutex);
  handlers.push_back(std::move(handler));
}
void FakeWindow::fire(shell::WindowEvent event) {
  std::vector<std::function<void(shell::WindowEvent)>> hs;
  {
    std::lock_guard lock(mutex);
    // A handler attached while the event is being delivered goes into `handlers`, not into this
    // copy, and first hears the next event.
    hs = handlers;
  }
  for (auto& h : hs) h(event);
}
std::optional<std::string> FakeWindow::page_ended() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex));
  return page_end;
}
void FakeWindow::end_page(std::string reason) {
  {
    std::lock_guard lock(mutex);
    // Stored before the event goes out, so a handler that asks `page_ended` already gets the
    // reason.
    page_end = std::move(reason);
  }
  fire(shell::WindowEvent::PageEnded);
}
std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex));
  return log;
}
std::vector<std::string> FakeWindow::scripts() const {
  std::vector<std::string> out;
  // Cuts the five characters of "eval " off the log entry. An empty script is logged as plain
  // "eval", without the space, and so is not listed.
  for (auto& c : calls())
    if (c.rfind("eval ", 0) == 0) out.push_back(c.substr(5));
  return out;
}

// An injected error leaves the registered shortcuts in place.
Status FakeShortcuts::unregister_all() {
  std::lock_guard lock(mutex);
  if (unregister_error) return fail(*unregister_error);
  active.clear();
  return {};
}
Status FakeShortcuts::register_shortcut(std::string_view accelerator, shell::ShortcutHandler handler) {
  std::lock_guard lock(mutex);
  if (auto it = refuse.find(std::string(accelerator)); it != refuse.end()) return fail(it->second);
  // The same accelerator may be registered twice; both entries are kept and `registered` lists
  // both.
  active.emplace_back(std::string(accelerator), std::move(handler));
  return {};
}
bool FakeShortcuts::press(shell::App& app, const std::string& accelerator, shell::ShortcutState state) {
  shell::ShortcutHandler h;
  {
    std::lock_guard lock(mutex);
    // No break, so with duplicates the handler registered last is the one that runs.
    for (auto& [a, handler] : active)
      if (a == accelerator) h = handler;
  }
  if (!h) return false;
  h(app, accelerator, state);
  return true;
}
std::vector<std::string> FakeShortcuts::registered() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (auto& [a, h] : active) out.push_back(a);
  return out;
}

Result<bool> FakeAutostart::is_enabled() {
  if (error) return fail(*error);
  return enabled;
}
Status FakeAutostart::enable() {
  if (error) return fail(*error);
  enabled = true;
  return {};
}
Status FakeAutostart::disable() {
  if (error) return fail(*error);
  enabled = false;
  return {};
}

Status FakeOpener::open_url(std::string_view url) {
  if (error) return fail(*error);
  // Recorded before `on_open` runs, so a URL stays in `opened` even when that callback answers
  // with an error. The injected `error` comes earlier and records nothing.
  opened.emplace_back(url);
  if (on_open) return on_open(url);
  return {};
}

namespace {
// A handle on one service and account pair. It holds no secret itself but reads and writes the
// owner's `items`, so two handles with the same pair see each other's changes. The
// `FakeCredentials` must outlive it.
class FakeCredentialEntry : public shell::CredentialEntry {
 public:
  FakeCredentialEntry(FakeCredentials& owner, std::string service, std::string account)
      : owner_(owner), key_(std::move(service), std::move(account)) {}
  shell::CredentialResult<std::string> get_secret() override {
    std::lock_guard lock(owner_.mutex);
    // Logged before any check, here and in the other two operations, so `operations` counts failed
    // attempts too.
    owner_.operations.push_back("get");
    if (owner_.read_error) return std::unexpected(*owner_.read_error);
    auto it = owner_.items.find(key_);
    if (it == owner_.items.end())
      return std::unexpected(shell::CredentialError{shell::CredentialErrorKind::NoEntry, "No matching entry found in secure storage", {}});
    return it->second;
  }
  shell::CredentialResult<void> set_secret(std::string_view secret) override {
    std::lock_guard lock(owner_.mutex);
    owner_.operations.push_back("set");
    // The secret's own check goes before the injected error: an unacceptable secret gets its
    // specific error even when `write_error` is set.
    if (auto e = shell::check_credential_secret(secret)) return std::unexpected(*e);
    if (owner_.write_error) return std::unexpected(*owner_.write_error);
    owner_.items[key_] = std::string(secret);
    return {};
  }
  shell::CredentialResult<void> delete_secret() override {
    std::lock_guard lock(owner_.mutex);
    owner_.operations.push_back("delete");
    if (owner_.delete_error) return std::unexpected(*owner_.delete_error);
    // `erase` answers the number of items removed, so deleting a missing item, or deleting twice,
    // ends in NoEntry.
    if (!owner_.items.erase(key_))
      return std::unexpected(shell::CredentialError{shell::CredentialErrorKind::NoEntry, "No matching entry found in secure storage", {}});
    return {};
  }

 private:
  FakeCredentials& owner_;
  std::pair<std::string, std::string> key_;
};
}  // namespace

// Opening does not look at `items`: an entry for a pair never stored opens normally, and
// `get_secret` then answers NoEntry.
shell::CredentialResult<std::unique_ptr<shell::CredentialEntry>> FakeCredentials::entry(std::string_view service,
                                                                                     std::string_view account) {
  if (auto e = shell::check_credential_names(service, account)) return std::unexpected(*e);
  std::lock_guard lock(mutex);
  if (open_error) return std::unexpected(*open_error);
  return std::make_unique<FakeCredentialEntry>(*this, std::string(service), std::string(account));
}
// For the test's own look: it adds nothing to `operations` and ignores the injected errors.
std::optional<std::string> FakeCredentials::secret(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex);
  auto it = items.find({service, account});
  if (it == items.end()) return std::nullopt;
  return it->second;
}

std::optional<Json> FakeStore::get(std::string_view key) {
  auto it = content.find(std::string(key));
  if (it == content.end()) return std::nullopt;
  return *it;
}
// Changes this store object only; `saved_files` gets the value at the next `save`.
void FakeStore::set(std::string_view key, Json value) { content[std::string(key)] = std::move(value); }
Status FakeStore::save() {
  std::lock_guard lock(owner->mutex);
  if (owner->save_error) return fail(*owner->save_error);
  // Replaces the whole saved file with this store's content, so of two stores open on one file the
  // last to save wins. `owner` must be set, as `open_store` does.
  owner->saved_files[file] = content;
  owner->save_count++;
  return {};
}

FakeApp::FakeApp() : rt(std::make_unique<Runtime>(4, 4)) {
  ctx.identifier = "com.korvane.veyrola";
  ctx.product_name = "veyrola";
  ctx.package = {"veyrola", "2.0.9", "", "", "veyrola"};
  monitors = {shell::Monitor{"FAKE-1", {0, 0}, {1920, 1080}, 1.0}};
  ctx.default_window_icon = shell::Icon{1, 1, {0, 0, 0, 255}};  // as the built-in configuration has one
}
// Members are destroyed in reverse order of declaration, which would take the windows, queues and
// mutex before `rt`. Resetting it first ends the run time while they still exist.
FakeApp::~FakeApp() { rt.reset(); }

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : it->second;
}
Result<std::shared_ptr<shell::Window>> FakeApp::build_window(const shell::WebviewWindowOptions& options) {
  std::lock_guard lock(mutex);
  if (build_error) return fail(*build_error);
  // A taken label is refused, unlike in `add_window`, which replaces the window.
  if (windows.count(options.label)) return fail(fmt::format("a window with label `{}` already exists", options.label));
  auto w = std::make_shared<FakeWindow>(options.label, options);
  w->owner = this;
  windows[options.label] = w;
  return w;
}
Result<std::vector<shell::Monitor>> FakeApp::available_monitors() {
  std::lock_guard lock(mutex);
  if (monitors_error) return fail(*monitors_error);
  return monitors;
}
Result<std::optional<shell::Monitor>> FakeApp::primary_monitor() {
  std::lock_guard lock(mutex);
  if (monitors_error) return fail(*monitors_error);
  // Having no primary monitor is a success holding nothing, not an error. An index past the end
  // counts as none: index 0 with an empty list gives an empty optional.
  if (!primary_index || *primary_index >= monitors.size()) return std::optional<shell::Monitor>{};
  return std::optional<shell::Monitor>{monitors[*primary_index]};
}
Result<std::vector<shell::DisplayPath>> FakeApp::display_paths() {
  std::lock_guard lock(mutex);
  if (display_paths_error) return fail(*display_paths_error);
  return display_path_list;
}
Status FakeApp::emit(std::string_view event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> hs;
  {
    std::lock_guard lock(mutex);
    // Recorded even when nobody listens to the event.
    events.emplace_back(std::string(event), payload);
    if (auto it = listeners.find(std::string(event)); it != listeners.end()) hs = it->second;
  }
  for (auto& h : hs) h(payload);
  return {};
}
Status FakeApp::clear_web_data() {
  std::lock_guard lock(mutex);
  if (clear_web_data_error) return fail(*clear_web_data_error);
  ++web_data_clears;
  return {};
}
void FakeApp::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex);
  listeners[event].push_back(std::move(handler));
}
void FakeApp::on_monitors_changed(std::function<void()> handler) {
  std::lock_guard lock(mutex);
  monitor_listeners.push_back(std::move(handler));
}
void FakeApp::change_monitors(std::vector<shell::Monitor> list) {
  std::vector<std::function<void()>> hs;
  {
    std::lock_guard lock(mutex);
    // The new list is in place before the listeners run, so one that calls `available_monitors`
    // sees it.
    monitors = std::move(list);
    hs = monitor_listeners;
  }
  for (auto& h : hs) h();
}
void FakeApp::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    if (defer_main_work) {
      main_work.push_back(std::move(work));
      return;
    }
  }
  // Without `defer_main_work` the work runs at once on the calling thread, outside the lock, so it
  // may use the app freely.
  work();
}
std::size_t FakeApp::pending_main_work() const {
  std::lock_guard lock(mutex);
  return main_work.size();
}
void FakeApp::run_main_work() {
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex);
    // Takes the queue as it stands. Work deferred by one of these jobs waits for the next call.
    queued.swap(main_work);
  }
  for (auto& w : queued) w();
}
void FakeApp::drop_main_work() {
  // Declared before the lock and so destroyed after it is released: whatever the dropped callbacks
  // own is freed without the mutex held.
  std::vector<std::function<void()>> dropped;
  std::lock_guard lock(mutex);
  dropped.swap(main_work);
}
void FakeApp::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex);
  delayed_work.emplace_back(delay, std::move(work));
}
std::size_t FakeApp::run_delayed_work() {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex);
    due.swap(delayed_work);
  }
  // Jobs go in the order they were queued, whatever their delays: one of 500 ms queued before one
  // of 100 ms runs first. With `defer_main_work` they only move to the main-thread queue, and are
  // still counted.
  for (auto& [delay, work] : due) run_on_main(std::move(work));
  return due.size();
}
Status FakeApp::create_tray(shell::TrayOptions options) {
  std::lock_guard lock(mutex);
  if (tray_error) return fail(*tray_error);
  trays.push_back(std::move(options));
  return {};
}
Result<std::shared_ptr<shell::Store>> FakeApp::open_store(std::string_view file_name) {
  std::lock_guard lock(mutex);
  if (store_error) return fail(*store_error);
  auto s = std::make_shared<FakeStore>();
  s->owner = this;
  s->file = std::string(file_name);
  // Each open builds a new store from the last saved content, so unsaved changes in another store
  // are not seen. Saved content that is not an object is ignored and the store starts empty.
  if (auto it = saved_files.find(s->file); it != saved_files.end() && it->second.is_object()) s->content = it->second;
  return s;
}
void FakeApp::exit(int code) {
  std::lock_guard lock(mutex);
  // The first code is kept: `exit(3)` followed by `exit(0)` leaves 3. The process goes on running.
  if (!exit_code) exit_code = code;
}
void FakeApp::restart() {
  std::lock_guard lock(mutex);
  restarts++;
}
std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  shell::WebviewWindowOptions o;
  o.label = label;
  auto w = std::make_shared<FakeWindow>(label, o);
  w->owner = this;
  std::lock_guard lock(mutex);
  windows[label] = w;
  return w;
}
std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}
std::vector<std::pair<std::string, Json>> FakeApp::emitted() const {
  std::lock_guard lock(mutex);
  return events;
}
// Joins the run time and puts a new one in its place, so the app can take tasks again. A reference
// taken from `runtime()` earlier is dangling afterwards.
void FakeApp::drain() {
  rt->join();
  rt = std::make_unique<Runtime>(4, 4);
}

}  // namespace veyrola::testing
