#pragma once
// The desktop shell as the program sees it: windows and web views addressed by label, events to
// every page, the managed-state registry, the run time, and the platform facilities. The program's
// logic (app/, overlay/, services/) talks to the desktop only through these interfaces; the GTK
// backend lives in shell/gtk/, and tests use an in-memory implementation of the same interface.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/credentials.hpp"
#include "support/panic.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace veyrola::shell {

using Json = nlohmann::ordered_json;  // key order is kept: several answers fix it

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;  // the backend's connector name ("HDMI-1"); the program does not show it
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// One active display path of the platform's display configuration: where its source sits on the
// virtual desktop (physical pixels) and the name the monitor reports about itself.
struct DisplayPath {
  std::uint32_t target_id = 0;                      // the platform's id of the output
  std::optional<PhysicalPosition> source_position;  // none: the path has no usable source mode
  std::int64_t source_mode_index = -1;              // reported when there is no source mode
  std::optional<std::string> name;                  // none: the name request failed
};

// PageEnded: the web process under the window's page has ended (crashed, was killed, outgrew its
// memory bound, or stopped answering and was ended); the window stays, with no page, until it is
// sent to one again or destroyed. `Window::page_ended` says why.
enum class WindowEvent { CloseRequested, Destroyed, Focused, Unfocused, PageEnded };

struct InitScript {
  std::string source;
  bool main_frame_only = true;
};

// What a window built at run time is made of; unset values are the shell's defaults.
struct WebviewWindowOptions {
  std::string label;
  std::string url;        // absolute external URL, or a path of the app's own origin
  bool external = false;  // true: `url` is a remote address
  std::vector<InitScript> init_scripts;
  std::optional<std::string> title;
  std::optional<double> width, height;  // logical pixels
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focused = true;
  bool visible = true;
  // Never taller than the work area of its monitor (panels and docks left out) with its frame: a
  // taller size asked for is kept as the wish and granted where the window fits, on each showing
  // and when it moves to another monitor.
  bool fit_work_area = false;
  // Destroying the window unloads its page (which ends the page's connections) but keeps the web
  // view and its web process hidden on a blank page; the next window built with the same label
  // takes them over, so showing it again costs a navigation, not a new web process.
  bool keep_warm = false;
  // A window laid over the desktop that no window manager handles: none frames, tiles, focuses or
  // lists it, it goes exactly where it is placed, and the shell keeps it above the windows the
  // manager stacks. It never takes the keyboard focus.
  bool unmanaged = false;
  // Mouse input passes through the window from its first frame (as set_ignore_cursor_events(true)).
  bool ignore_cursor_events = false;
};

// The options of a window the configuration declares; with a development server its page comes
// from there rather than from the app's own files.
WebviewWindowOptions options_for(const WindowConfig& declared, std::string_view dev_server = {});

// A window with its web view. Changes are posted to the main thread in the order they are issued
// and fail only when they cannot be posted (the window is gone). Queries are answered on the main
// thread; a caller on another thread waits for the answer.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status eval(std::string_view script) = 0;
  // A window that takes the focus is shown, and focused, as the answer to the user's latest action
  // (a global hotkey, a tray click, a later start of the program): a window manager that guards the
  // focus against windows nobody asked for grants it then.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status set_logical_size(double width, double height) = 0;
  virtual Status set_resizable(bool resizable) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status destroy() = 0;
  // For a keep-warm window whose page is about to go: readies, beside the page, the view that
  // takes its place when the window is destroyed, so that view is warm the sooner. Shown again
  // meanwhile, the window lets it go. Other windows: nothing.
  virtual Status ready_successor() { return {}; }

  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  // Why the page's web process ended, while no page has started loading since; none while the page
  // lives. Any thread.
  virtual std::optional<std::string> page_ended() const = 0;

  // Called on the main thread for each event of this window.
  virtual void on_window_event(std::function<void(WindowEvent)> handler) = 0;
};

// A one-shot answer channel for one page call; usable from any thread. Dropping it unanswered
// rejects the call so that the page never waits forever.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const Json& value) = 0;
};

// One call from a page that names none of the shell's own commands.
struct Invoke {
  std::string command;
  std::variant<Json, std::string> payload;  // a JSON object, or a raw bytes payload
  std::string window_label;
  std::shared_ptr<Responder> responder;
};

class App;
using InvokeHandler = std::function<bool(App&, Invoke&)>;
using SetupHook = std::function<Status(App&)>;

// Facilities ---------------------------------------------------------------------------------

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App&, const std::string& accelerator, ShortcutState)>;
struct ShortcutBinding {
  std::string accelerator;
  std::string description;  // what the desktop may show beside the key in its own settings
  ShortcutHandler handler;
};

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  virtual Status unregister_all() = 0;
  // Parses the accelerator and grabs it system-wide; fails with a text when it does not parse or
  // another client holds the combination.
  virtual Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
  // Registers a set in one go, beside what is registered already (a desktop service may take its
  // shortcuts only as a whole set): per binding, in order, what `register_shortcut` would answer.
  virtual std::vector<Status> register_shortcuts(std::vector<ShortcutBinding> bindings) {
    std::vector<Status> out;
    for (auto& b : bindings) out.push_back(register_shortcut(b.accelerator, std::move(b.handler)));
    return out;
  }
  // Whether `accelerator` could be registered: nothing, or why not (as `register_shortcut` words it).
  // What was registered is unregistered by the trial.
  virtual Status try_shortcut(std::string_view accelerator) { return try_shortcut_on(*this, accelerator); }

 protected:
  static Status try_shortcut_on(GlobalShortcut& service, std::string_view accelerator) {
    Status tried = service.unregister_all();
    if (!tried) return tried;
    tried = service.register_shortcut(accelerator, [](App&, const std::string&, ShortcutState) {});
    (void)service.unregister_all();
    return tried;
  }
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};
struct TrayOptions {
  Icon icon;
  std::vector<TrayMenuItem> items;
  bool menu_on_left_click = true;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
};

// The key-value store: a JSON object in a file of the app's data folder.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::optional<Json> get(std::string_view key) = 0;
  virtual void set(std::string_view key, Json value) = 0;
  virtual Status save() = 0;
};

struct Paths {
  std::filesystem::path config_dir;  // per-user application data (settings)
  std::filesystem::path log_dir;
  std::filesystem::path executable;
};

// The application handle -------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  virtual const Context& context() const = 0;
  virtual const Paths& paths() const = 0;
  virtual Runtime& runtime() = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> build_window(const WebviewWindowOptions& options) = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // The display configuration's active paths, for the monitors' own names.
  virtual Result<std::vector<DisplayPath>> display_paths() { return fail("display configuration unavailable"); }
  // True when a compositing manager runs on the screen: only then do a window's clear pixels show
  // what lies below. Asked afresh each time, so a compositor started later counts at once.
  virtual bool screen_composited() = 0;
  // Calls the handler on the main thread each time monitors were added or removed or changed place
  // or size (the monitor list has changed by then).
  virtual void on_monitors_changed(std::function<void()> handler) = 0;

  // Sends a named event with a JSON payload to the pages that may listen to events (the control
  // window's own page) and to native listeners.
  virtual Status emit(std::string_view event, const Json& payload) = 0;

  // Drops everything web pages stored (cookies, storage, caches), so that nothing one account's
  // overlay page kept reaches the next. Off the main thread it returns once that is done (or
  // failed); on the main thread, which cannot wait for its own loop, once it has begun.
  virtual Status clear_web_data() = 0;
  virtual void listen(std::string event, std::function<void(const Json&)> handler) = 0;

  // Fire-and-forget work on the main thread.
  virtual void run_on_main(std::function<void()> work) = 0;
  // The same, once `delay` has passed; callable from any thread.
  virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Status create_tray(TrayOptions options) = 0;
  virtual Result<std::shared_ptr<Store>> open_store(std::string_view file_name) = 0;
  virtual GlobalShortcut& global_shortcut() = 0;
  virtual Autostart& autostart() = 0;
  virtual Opener& opener() = 0;
  // The desktop's credential store (the session token lives there).
  virtual CredentialStore& credentials() = 0;

  // Shows a desktop notification through the session's notification server, where one runs; best
  // effort (what fails is only logged). Any thread.
  virtual void notify(std::string_view summary, std::string_view body) = 0;

  // Ends the process with the code (the in-memory shell only records it).
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Managed state, keyed by type; one instance of each type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  std::shared_ptr<T> state() {
    if (auto s = try_state<T>()) return s;
    panic("state() called before manage() for " + std::string(type_name<T>()));
  }
  template <class T>
  static std::string_view type_name() {
    if constexpr (requires { T::kTypeName; }) return T::kTypeName;
    else return typeid(T).name();
  }

 private:
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace veyrola::shell
