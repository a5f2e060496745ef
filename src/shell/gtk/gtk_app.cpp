#include "shell/gtk/gtk_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/json_store.hpp"
#include "support/log.hpp"
#include "support/panic.hpp"

namespace veyrola::shell::gtk {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback_under_home;
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* app = static_cast<GtkShellApp*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(app->context().assets, path ? path : "/");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GBytesPtr bytes(g_bytes_new(served->body.data(), served->body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Set on a spare web view once its blank page has replaced the last one. Events of the blank load
// after that (its finish) reach the next owner before its own load starts, which it waits for.
constexpr const char* kSpareReady = "veyrola-spare-ready";

void on_spare_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && uri && std::string_view(uri) == "about:blank")
    g_object_set_data(G_OBJECT(view), kSpareReady, GINT_TO_POINTER(1));
}

PhysicalSize to_physical(int w, int h, int scale) {
  return {static_cast<std::uint32_t>(std::max(0, w * scale)), static_cast<std::uint32_t>(std::max(0, h * scale))};
}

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

// Window -----------------------------------------------------------------------------------------

GtkShellWindow::GtkShellWindow(GtkShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}
GtkShellWindow::~GtkShellWindow() = default;

std::string GtkShellWindow::gone_text() const { return fmt::format("window `{}` no longer exists", label_); }

Status GtkShellWindow::post_op(std::function<void(GtkShellWindow&)> op) {
  if (!alive()) return fail(gone_text());
  auto self = shared_from_this();
  post([self, op = std::move(op)] {
    if (self->alive()) op(*self);
  });
  return {};
}

Status GtkShellWindow::eval(std::string_view script) {
  return post_op([s = std::string(script)](GtkShellWindow& w) {
    // Before the first page exists a script would run in the empty initial document and be lost.
    if (!w.first_load_done_) {
      w.early_scripts_.push_back(s);
      return;
    }
    webkit_web_view_evaluate_javascript(w.web_view_, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkShellWindow::eval_in_bridge_world(const std::string& script) {
  if (!web_view_) return;  // destroyed or parked
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

Status GtkShellWindow::show() {
  return post_op([](GtkShellWindow& w) {
    gtk_widget_show_all(GTK_WIDGET(w.window_));
    w.apply_input_shape();
  });
}
Status GtkShellWindow::hide() { return post_op([](GtkShellWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); }); }
Status GtkShellWindow::unminimize() { return post_op([](GtkShellWindow& w) { gtk_window_deiconify(w.window_); }); }
Status GtkShellWindow::set_focus() { return post_op([](GtkShellWindow& w) { gtk_window_present(w.window_); }); }

Status GtkShellWindow::set_position(PhysicalPosition p) {
  return post_op([p](GtkShellWindow& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    gtk_window_move(w.window_, p.x / scale, p.y / scale);
  });
}

Status GtkShellWindow::set_size(PhysicalSize s) {
  return post_op([s](GtkShellWindow& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    int width = static_cast<int>(s.width) / scale, height = static_cast<int>(s.height) / scale;
    if (!w.resizable_) gtk_widget_set_size_request(GTK_WIDGET(w.web_view_), width, height);
    gtk_window_resize(w.window_, std::max(1, width), std::max(1, height));
  });
}

Status GtkShellWindow::set_logical_size(double width, double height) {
  return post_op([width, height](GtkShellWindow& w) {
    // In range before the conversion: an out-of-range double does not convert to int.
    auto pixels = [](double v) { return v >= 1.0 ? static_cast<int>(std::min(v, 32767.0) + 0.5) : 1; };
    int wi = pixels(width), hi = pixels(height);
    // A window the user cannot resize takes its size from its content's size request.
    gtk_widget_set_size_request(GTK_WIDGET(w.web_view_), wi, hi);
    gtk_window_resize(w.window_, wi, hi);
  });
}

Status GtkShellWindow::set_resizable(bool resizable) {
  return post_op([resizable](GtkShellWindow& w) {
    w.resizable_ = resizable;
    gtk_window_set_resizable(w.window_, resizable);
  });
}

void GtkShellWindow::apply_input_shape() {
  if (!window_) return;
  if (ignore_cursor_) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
  }
}

Status GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  return post_op([ignore](GtkShellWindow& w) {
    w.ignore_cursor_ = ignore;
    w.apply_input_shape();
  });
}

Status GtkShellWindow::destroy() {
  return post_op([](GtkShellWindow& w) {
    if (w.keep_warm_) w.park();
    else gtk_widget_destroy(GTK_WIDGET(w.window_));
  });
}

Result<double> GtkShellWindow::scale_factor() {
  return query<double>(
      [](GtkShellWindow& w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window_))); });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  return query<PhysicalSize>([](GtkShellWindow& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window_, &width, &height);
    return to_physical(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(w.window_)));
  });
}

void GtkShellWindow::on_window_event(std::function<void(WindowEvent)> handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void GtkShellWindow::dispatch_event(WindowEvent event) {
  std::vector<std::function<void(WindowEvent)>> hs;
  {
    std::lock_guard lock(handlers_mutex_);
    hs = handlers_;
  }
  for (auto& h : hs) h(event);
}

void GtkShellWindow::create(const WebviewWindowOptions& o) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  web_view_ = create_bridged_web_view(app_, *this, o.init_scripts);
  // A remote page (the overlay) takes no drops: WebKit would load whatever is dropped in its place.
  if (o.external) gtk_drag_dest_unset(GTK_WIDGET(web_view_));
  if (o.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  apply_options(o);
  open(o);
}

void GtkShellWindow::adopt(const WebviewWindowOptions& o, SpareWebView spare) {
  window_ = spare.window;
  web_view_ = spare.web_view;
  // Click-through from the first frame: the spare was made so by its last owner, whose label
  // (and so whose settings) this window has.
  ignore_cursor_ = spare.ignore_cursor;
  rebind_bridged_web_view(web_view_, *this, o.init_scripts);
  apply_options(o);
  open(o);
}

void GtkShellWindow::apply_options(const WebviewWindowOptions& o) {
  resizable_ = o.resizable;
  keep_warm_ = o.keep_warm;
  own_pages_only_ = !o.external;
  if (o.title) gtk_window_set_title(window_, o.title->c_str());
  gtk_window_set_decorated(window_, o.decorations);
  gtk_window_set_keep_above(window_, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, o.skip_taskbar);
  gtk_window_set_focus_on_map(window_, o.focused);
  if (o.width && o.height) {
    int w = static_cast<int>(*o.width + 0.5), h = static_cast<int>(*o.height + 0.5);
    gtk_window_set_default_size(window_, w, h);
    if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(web_view_), w, h);
  }
  gtk_window_set_resizable(window_, o.resizable);
}

void GtkShellWindow::open(const WebviewWindowOptions& o) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus_out), this);
  g_signal_connect(window_, "map", G_CALLBACK(&GtkShellWindow::on_map), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShellWindow::on_load_changed), this);
  alive_.store(true);

  if (o.external) {
    webkit_web_view_load_uri(web_view_, o.url.c_str());
  } else {
    std::string path = o.url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    webkit_web_view_load_uri(web_view_, (std::string(kScheme) + "://localhost/" + path).c_str());
  }

  if (o.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    apply_input_shape();
  }
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->dispatch_event(WindowEvent::CloseRequested);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->dispatch_event(WindowEvent::Focused);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->dispatch_event(WindowEvent::Unfocused);
  return FALSE;
}

// The input shape is set on the X window, which a later map may create anew.
void GtkShellWindow::on_map(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->apply_input_shape(); }

// Scripts asked for before the window's own first page has loaded run once it has.
void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->load_started_ = true;
  if (event != WEBKIT_LOAD_FINISHED || !w->load_started_ || w->first_load_done_) return;
  w->first_load_done_ = true;
  for (const auto& s : std::exchange(w->early_scripts_, {}))
    webkit_web_view_evaluate_javascript(view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// GTK is destroying the window and, right after this handler, the web view in it. From here on
// nothing of this object calls into either: the pointers are cleared, the signals that carry
// `this` are disconnected (the object may go before GTK is done), and every call on the object
// answers "no longer exists". What may still arrive later (a page's answer, a late message for the
// view's content manager) goes through the bridge binding, which holds no widget.
void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  auto keep = w->shared_from_this();
  w->alive_.store(false);
  g_signal_handlers_disconnect_by_data(w->window_, w);
  g_signal_handlers_disconnect_by_data(w->web_view_, w);
  w->window_ = nullptr;
  w->web_view_ = nullptr;
  w->early_scripts_.clear();
  w->app_.forget_window(w->label_);
  w->dispatch_event(WindowEvent::Destroyed);
}

void GtkShellWindow::park() {
  auto keep = shared_from_this();
  alive_.store(false);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  gtk_widget_hide(GTK_WIDGET(window_));
  // Unloading the page closes its connections and stops its sounds, as destroying it would. The
  // spare is taken over only once the blank page is in (see on_spare_load_changed).
  g_object_set_data(G_OBJECT(web_view_), kSpareReady, nullptr);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_spare_load_changed), nullptr);
  webkit_web_view_load_uri(web_view_, "about:blank");
  app_.keep_spare(label_, {window_, web_view_, ignore_cursor_});
  window_ = nullptr;
  web_view_ = nullptr;
  early_scripts_.clear();
  app_.forget_window(label_);
  dispatch_event(WindowEvent::Destroyed);
}

// App --------------------------------------------------------------------------------------------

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
  // One spare per label: an older one (not yet blank when its label was built again) goes.
  if (auto older = spares_.find(label); older != spares_.end()) gtk_widget_destroy(GTK_WIDGET(older->second.window));
  spares_[label] = spare;
}

bool GtkShellApp::has_spare(std::string_view label) {
  return invoke_sync([&] {
    auto spare = spares_.find(label);
    return spare != spares_.end() && g_object_get_data(G_OBJECT(spare->second.web_view), kSpareReady) != nullptr;
  });
}

std::optional<SpareWebView> GtkShellApp::take_spare(const std::string& label) {
  auto spare = spares_.find(label);
  if (spare == spares_.end() || !g_object_get_data(G_OBJECT(spare->second.web_view), kSpareReady)) return std::nullopt;
  SpareWebView taken = spare->second;
  spares_.erase(spare);
  g_signal_handlers_disconnect_by_func(taken.web_view, reinterpret_cast<gpointer>(on_spare_load_changed), nullptr);
  return taken;
}

Result<std::shared_ptr<Window>> GtkShellApp::build_window(const WebviewWindowOptions& options) {
  return invoke_sync([this, &options]() -> Result<std::shared_ptr<Window>> {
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

Status GtkShellApp::emit(std::string_view event, const Json& payload) {
  std::string script = fmt::format("globalThis.__vyrRelayEvent && globalThis.__vyrRelayEvent({}, {});",
                                   Json(std::string(event)).dump(), payload.dump());
  std::vector<std::shared_ptr<GtkShellWindow>> targets;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) targets.push_back(w);
  }
  for (auto& w : targets) {
    post([w, script] {
      if (w->alive()) w->eval_in_bridge_world(script);
    });
  }
  std::vector<std::function<void(const Json&)>> hs;
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto it = listeners_.find(std::string(event)); it != listeners_.end()) hs = it->second;
  }
  for (auto& h : hs) h(payload);
  return {};
}

void GtkShellApp::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[event].push_back(std::move(handler));
}

void GtkShellApp::run_on_main(std::function<void()> work) { post(std::move(work)); }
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
  // image takes it rather than handing over to this one.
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
        if (!acquire_single_instance(*this, ctx_.identifier, [this](App&, std::vector<std::string> argv, std::string cwd) {
              on_other_start(std::move(argv), std::move(cwd));
            })) {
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

void GtkShellApp::register_scheme() {
  web_context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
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
  if (!gtk_init_check(nullptr, nullptr)) panic("error while running application: cannot open the display");
  setup_facilities();
  register_scheme();
  set_default_window_icon();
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
  for (auto& [argv, cwd] : std::exchange(held_hand_overs_, {})) on_other_start(std::move(argv), std::move(cwd));
}

void GtkShellApp::on_other_start(std::vector<std::string> argv, std::string cwd) {
  // A start that arrives while this one is still starting waits for the setup hook: what it asks
  // for (the control window) needs the state the hook builds.
  if (!setup_returned_) {
    held_hand_overs_.emplace_back(std::move(argv), std::move(cwd));
    return;
  }
  if (builder_.on_second_instance) builder_.on_second_instance(*this, std::move(argv), std::move(cwd));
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
