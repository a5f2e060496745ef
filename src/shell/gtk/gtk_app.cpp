#include "shell/gtk/gtk_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "shell/acl.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/render_path.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/json_store.hpp"
#include "support/descriptors.hpp"
#include "support/log.hpp"
#include "shell/gtk/bridge.hpp"
#include "support/panic.hpp"

namespace veyrola::shell::gtk {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback_under_home;
}

std::vector<std::string> own_command_line() {
  std::string all = descriptors::read_file("/proc/self/cmdline", 1 << 20).value_or("");
  std::vector<std::string> argv;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return argv;
}

// No page of the program saves files: a web page (the overlay's, which nobody sees click) would
// otherwise write whatever it liked into the user's folders. The program's own downloads (updates)
// go through its HTTP client.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  log_refused_download(uri);
  webkit_download_cancel(download);
}

// The memory bound of a web page's process: a page that grows past it is ended (and its owner
// brings it back). Well above what a page of stickers, sounds and animations needs.
constexpr guint kWebPageMemoryLimitMb = 1024;

Monitor describe(GdkMonitor* m) {
  GdkRectangle geo;
  gdk_monitor_get_geometry(m, &geo);
  int scale = gdk_monitor_get_scale_factor(m);
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.position = {geo.x * scale, geo.y * scale};
  out.size = to_physical(geo.width, geo.height, scale);
  out.scale_factor = scale;
  return out;
}

}  // namespace

GtkShellApp::GtkShellApp(Builder builder, Context context)
    : builder_(std::move(builder)), ctx_(std::move(context)), runtime_(std::make_unique<Runtime>()) {
  paths_.config_dir = xdg_dir("XDG_CONFIG_HOME", ".config") / ctx_.identifier;
  paths_.log_dir = xdg_dir("XDG_STATE_HOME", ".local/state") / ctx_.identifier / "logs";
  std::error_code ec;
  paths_.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
}

GtkShellApp::~GtkShellApp() = default;

std::shared_ptr<Window> GtkShellApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second;
}

void GtkShellApp::forget_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

void GtkShellApp::keep_spare(const std::string& label, SpareWebView spare) {
  // One spare per label: an older one goes.
  if (auto older = spares_.find(label); older != spares_.end()) gtk_widget_destroy(GTK_WIDGET(older->second.window));
  spares_[label] = spare;
}

bool GtkShellApp::has_spare(std::string_view label) {
  return invoke_sync([&] { return spares_.find(label) != spares_.end(); });
}

std::optional<SpareWebView> GtkShellApp::take_spare(const std::string& label) {
  auto spare = spares_.find(label);
  if (spare == spares_.end()) return std::nullopt;
  SpareWebView taken = spare->second;
  spares_.erase(spare);
  return taken;
}

Result<std::shared_ptr<Window>> GtkShellApp::build_window(const WebviewWindowOptions& options) {
  return invoke_sync([this, &options]() -> Result<std::shared_ptr<Window>> {
    // WebKit starts a web view's processes with every descriptor that lacks close-on-exec; the
    // program's own have it, and what a library left without it is marked now.
    descriptors::seal_all();
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(options.label))
        return fail(fmt::format("a webview with label `{}` already exists", options.label));
    }
    auto window = std::make_shared<GtkShellWindow>(*this, options.label);
    {
      std::lock_guard lock(windows_mutex_);
      windows_[options.label] = window;
    }
    if (auto spare = options.keep_warm ? take_spare(options.label) : std::nullopt) {
      window->adopt(options, *spare);
    } else {
      window->create(options);
    }
    return std::shared_ptr<Window>(window);
  });
}

Result<std::vector<Monitor>> GtkShellApp::available_monitors() {
  return invoke_sync([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      out.push_back(describe(gdk_display_get_monitor(display, i)));
    return out;
  });
}

Result<std::optional<Monitor>> GtkShellApp::primary_monitor() {
  return invoke_sync([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<Monitor>{};
    return std::optional<Monitor>{describe(m)};
  });
}

bool GtkShellApp::shows_local_page(GtkShellWindow& window) const {
  const char* uri = window.web_view() ? webkit_web_view_get_uri(window.web_view()) : nullptr;
  return is_local_page(uri ? uri : "", kScheme, ctx_.dev_server);
}

void GtkShellApp::send_to_pages(std::string_view event, const Json& payload) {
  std::string script = fmt::format("globalThis.__vyrRelayEvent && globalThis.__vyrRelayEvent({}, {});",
                                   Json(std::string(event)).dump(), payload.dump());
  std::vector<std::shared_ptr<GtkShellWindow>> targets;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) targets.push_back(w);
  }
  // Only a page that may listen hears an event, judged by the page it shows when the event
  // arrives: the overlay's page, or another page in the control window, hears nothing.
  for (auto& w : targets) {
    post([this, w, script] {
      if (w->alive() && hears_events(ctx_.grants, w->label(), shows_local_page(*w))) w->eval_in_bridge_world(script);
    });
  }
}

// At most this many events wait for a page to listen; later ones are dropped.
constexpr std::size_t kMaxUnheard = 64;

Status GtkShellApp::emit(std::string_view event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> hs;
  bool heard = true;
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto it = listeners_.find(std::string(event)); it != listeners_.end()) hs = it->second;
    // No page listens for it yet: it waits for the first that does.
    if (!heard_.contains(event)) {
      heard = false;
      if (unheard_.size() < kMaxUnheard) unheard_.emplace_back(std::string(event), payload);
    }
  }
  if (heard) send_to_pages(event, payload);
  for (auto& h : hs) h(payload);
  return {};
}

void GtkShellApp::page_listens(const std::string& event) {
  std::vector<std::pair<std::string, Json>> held;
  {
    std::lock_guard lock(listeners_mutex_);
    if (!heard_.insert(event).second) return;
    auto kept = std::stable_partition(unheard_.begin(), unheard_.end(), [&](const auto& e) { return e.first != event; });
    held.assign(std::make_move_iterator(kept), std::make_move_iterator(unheard_.end()));
    unheard_.erase(kept, unheard_.end());
  }
  for (const auto& [name, payload] : held) send_to_pages(name, payload);
}

Status GtkShellApp::clear_web_data() {
  // The answer comes once every page's process has dropped what it holds in memory too. One whose
  // page hangs never answers, though what the pages stored is gone by then: after a while the
  // caller goes on, and how the clearing ends is logged when it does.
  struct Clearing {
    std::promise<Status> outcome;
    std::atomic<bool> waited_out{false};
  };
  auto clearing = std::make_shared<Clearing>();
  auto done = clearing->outcome.get_future();
  post([this, clearing] {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(web_context_);
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user_data) {
          std::unique_ptr<std::shared_ptr<Clearing>> clearing(static_cast<std::shared_ptr<Clearing>*>(user_data));
          GError* raw = nullptr;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
          GErrorPtr error(raw);
          if ((*clearing)->waited_out.exchange(true)) {
            if (error) log::warn(log::target::shell, "the web pages' data could not be cleared: {}", error->message);
            else log::info(log::target::shell, "the web pages' data are cleared, the last page's process has answered");
          }
          (*clearing)->outcome.set_value(error ? Status(fail(error->message)) : Status());
        },
        new std::shared_ptr<Clearing>(clearing));
  });
  // The main thread cannot wait for its own loop; anywhere else the caller waits for the answer.
  if (is_main_thread()) return {};
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready || clearing->waited_out.exchange(true))
    return done.get();
  log::info(log::target::shell, "clearing the web pages' data: a page's process has not answered within 10 s (its "
            "page may hang); going on without it, and its answer is logged when it comes");
  return {};
}

void GtkShellApp::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[event].push_back(std::move(handler));
}

void GtkShellApp::on_monitors_changed(std::function<void()> handler) {
  std::lock_guard lock(listeners_mutex_);
  monitor_listeners_.push_back(std::move(handler));
}

// GDK has read the new monitor list when it tells of a change.
void GtkShellApp::on_screen_monitors_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkShellApp*>(data);
  std::vector<std::function<void()>> hs;
  {
    std::lock_guard lock(self->listeners_mutex_);
    hs = self->monitor_listeners_;
  }
  for (auto& h : hs) h();
}

void GtkShellApp::run_on_main(std::function<void()> work) { post(std::move(work)); }

void GtkShellApp::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  using Work = std::function<void()>;
  // The main context owns the job from here and frees it when the source goes, run or not.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      +[](gpointer job) -> gboolean {
        (*static_cast<Work*>(job))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), +[](gpointer job) { delete static_cast<Work*>(job); });
}
bool GtkShellApp::on_main_thread() const { return is_main_thread(); }

Status GtkShellApp::create_tray(TrayOptions options) {
  return invoke_sync([this, &options]() -> Status {
    auto tray = make_tray(*this, std::move(options));
    if (!tray) return fail(tray.error());
    keep_alive_.push_back(*tray);
    return {};
  });
}

Result<std::shared_ptr<Store>> GtkShellApp::open_store(std::string_view file_name) {
  return open_json_store(paths_.config_dir, file_name);
}

GlobalShortcut& GtkShellApp::global_shortcut() {
  if (!shortcuts_) panic("the global shortcut facility was not added");
  return *shortcuts_;
}
Autostart& GtkShellApp::autostart() {
  if (!autostart_) panic("the launch-at-login facility was not added");
  return *autostart_;
}
Opener& GtkShellApp::opener() {
  if (!opener_) panic("the URL opener facility was not added");
  return *opener_;
}
CredentialStore& GtkShellApp::credentials() {
  std::call_once(credentials_once_, [this] { credentials_ = make_credential_store(ctx_.package.version); });
  return *credentials_;
}

void GtkShellApp::exit(int code) {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkShellApp::restart() {
  log::flush();
  std::fflush(nullptr);
  release_single_instance();
  auto argv = own_command_line();
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The installed path first: after an update has renamed a new executable over it,
  // /proc/self/exe still names the old, deleted file. The guard is released above, so the new
  // image takes it rather than handing over to this one. It starts with nothing of this image's
  // open: whatever a library left without close-on-exec is marked now.
  descriptors::seal_all();
  if (!paths_.executable.empty()) ::execv(paths_.executable.c_str(), args.data());
  ::execv("/proc/self/exe", args.data());
  std::_Exit(0);  // exec failed: end as an orderly stop rather than keep a half-restarted process
}

bool GtkShellApp::open_link_externally(const std::string& uri) {
  if (!opener_) return false;
  static constexpr std::string_view schemes[] = {"http:", "https:", "mailto:", "tel:"};
  for (auto s : schemes) {
    if (uri.size() >= s.size() && g_ascii_strncasecmp(uri.c_str(), s.data(), s.size()) == 0) {
      (void)opener_->open_url(uri);
      return true;
    }
  }
  return false;
}

void GtkShellApp::setup_facilities() {
  for (Facility f : builder_.facilities) {
    switch (f) {
      case Facility::SingleInstance:
        if (!acquire_single_instance(*this, ctx_.identifier)) {
          std::fflush(nullptr);
          std::_Exit(0);
        }
        break;
      case Facility::Logging: {
        log::Config config = builder_.logging;
        if (!config.file.empty() && config.file.is_relative()) config.file = paths_.log_dir / config.file;
        log::init(config);
        if (config.platform_records) route_platform_log();
        break;
      }
      case Facility::Store:
        break;  // stores are opened by name when needed
      case Facility::Opener:
        opener_ = make_opener();
        break;
      case Facility::GlobalShortcut:
        shortcuts_ = make_global_shortcut(*this);
        break;
      case Facility::Autostart:
        autostart_ = make_autostart(ctx_, paths_, builder_.autostart_args);
        break;
      case Facility::Updater:
      case Facility::Process:
        break;  // served through the page bridge and the program's own commands
    }
  }
}

// Windows without an icon of their own show the context's default window icon.
void GtkShellApp::set_default_window_icon() {
  if (!ctx_.default_window_icon) return;
  const Icon& icon = *ctx_.default_window_icon;
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

void GtkShellApp::start() {
  mark_main_thread();
  // X11 only, XWayland in a Wayland session: on GDK's Wayland backend the overlay cannot be
  // placed, kept above or skipped by the taskbar, and global key grabs do not exist.
  gdk_set_allowed_backends("x11");
  if (!init_gtk_on_rendering_path(nullptr, nullptr)) {
    // Logging starts later, and a panic before it leaves no trace: say it where a user sees it.
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "veyrola: cannot open the display '%s'\n", display ? display : "");
    std::fflush(stderr);
    panic("error while running application: cannot open the display");
  }
  g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(&GtkShellApp::on_screen_monitors_changed),
                   this);
  setup_facilities();
  register_scheme();
  create_web_page_context();
  for (auto* context : {web_context_, web_page_context_})
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  set_default_window_icon();
}

void GtkShellApp::create_web_page_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebPageMemoryLimitMb);
  // (Strict first: the conservative threshold must stay below it.)
  webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  // Measured each second: a page that allocates fast gets little past the bound.
  webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
  // The app's data manager: what pages store stays in one place, which clear_web_data empties.
  web_page_context_ = WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", webkit_web_context_get_website_data_manager(web_context_),
      "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
}

void GtkShellApp::finish_start() {
  for (const auto& wc : ctx_.windows) {
    if (auto built = build_window(options_for(wc, ctx_.dev_server)); !built) panic("error while running application: " + built.error());
  }
  if (builder_.setup_hook) {
    if (auto ok = builder_.setup_hook(*this); !ok)
      panic("Failed to setup app: error encountered during setup hook: " + ok.error());
  }
  setup_returned_ = true;
  for (auto& hand : std::exchange(held_hand_overs_, {})) on_other_start(std::move(hand));
}

void GtkShellApp::on_other_start(HandOver hand) {
  // A start that arrives while this one is still starting waits for the setup hook: what it asks
  // for (the control window) needs the state the hook builds.
  if (!setup_returned_) {
    held_hand_overs_.push_back(std::move(hand));
    return;
  }
  // The start is the user's action: the window it brings forward answers it.
  user_action_.note_start(hand.startup_id);
  if (builder_.on_second_instance) builder_.on_second_instance(*this, std::move(hand.argv), std::move(hand.cwd));
}

void GtkShellApp::run() {
  start();
  g_idle_add(
      +[](gpointer data) -> gboolean {
        static_cast<GtkShellApp*>(data)->finish_start();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  std::_Exit(0);
}

[[noreturn]] void run_application(Builder builder, Context context) {
  // The application lives until the process ends.
  auto* app = new GtkShellApp(std::move(builder), std::move(context));
  app->run();
}

}  // namespace veyrola::shell::gtk

namespace veyrola::shell {
[[noreturn]] void run_application(Builder builder, Context context) {
  gtk::run_application(std::move(builder), std::move(context));
}
}  // namespace veyrola::shell
