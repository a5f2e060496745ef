#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/acl.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/keep_above.hpp"
#include "shell/gtk/layer_overlay.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_watch.hpp"
#include "shell/gtk/work_area.hpp"
#include "support/descriptors.hpp"
#include "support/log.hpp"

namespace veyrola::shell::gtk {

PhysicalSize to_physical(int w, int h, int scale) {
  return {static_cast<std::uint32_t>(std::max(0, w * scale)), static_cast<std::uint32_t>(std::max(0, h * scale))};
}

namespace {

// A keep-warm window holds its views in an overlay, each filling the window, so that the view for
// its next page can be readied beside the page (see ready_successor).
GtkOverlay* view_holder(GtkWindow* window) {
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child && GTK_IS_OVERLAY(child) ? GTK_OVERLAY(child) : nullptr;
}

// Below the views already there.
void add_view(GtkOverlay* holder, WebKitWebView* view) {
  gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_FILL);
  gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(holder, GTK_WIDGET(view));
  gtk_overlay_reorder_overlay(holder, GTK_WIDGET(view), 0);
}

}  // namespace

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
    w.drop_successor();  // the page stays
    if (!w.unmanaged_ && !gtk_widget_get_visible(GTK_WIDGET(w.window_))) {
      // Back where the user left it: shown again, it would be placed anew (openbox puts it in its
      // top-left corner).
      if (w.left_at_) {
        gtk_window_move(w.window_, w.left_at_->first, w.left_at_->second);
        w.put_back_ = true;
      }
      // Mapped with the time of the user's action that asked for it, so that a window manager
      // guarding the focus gives it the focus as it appears.
      gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(w.window_)));
      w.app_.user_action().present(w.window_);
    } else {
      w.show_all();
    }
    w.apply_input_shape();
  });
}
Status GtkShellWindow::hide() {
  return post_op([](GtkShellWindow& w) {
    if (!w.unmanaged_ && gtk_widget_get_visible(GTK_WIDGET(w.window_))) {
      int x = 0, y = 0;
      gtk_window_get_position(w.window_, &x, &y);
      w.left_at_ = std::pair{x, y};
    }
    gtk_widget_hide(GTK_WIDGET(w.window_));
  });
}
Status GtkShellWindow::unminimize() { return post_op([](GtkShellWindow& w) { gtk_window_deiconify(w.window_); }); }
Status GtkShellWindow::set_focus() {
  return post_op([](GtkShellWindow& w) {
    if (!w.unmanaged_) w.app_.user_action().present(w.window_);  // an unmanaged window never takes the focus
  });
}

Status GtkShellWindow::set_position(PhysicalPosition p) {
  return post_op([p](GtkShellWindow& w) {
    if (w.layer_) {
      put_layer_window_at(w.window_, p, gdk_window_get_scale_factor(gdk_get_default_root_window()));
      return;
    }
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    gtk_window_move(w.window_, p.x / scale, p.y / scale);
  });
}

Status GtkShellWindow::set_size(PhysicalSize s) {
  return post_op([s](GtkShellWindow& w) {
    if (w.layer_) return;  // anchored to its output's edges, it has the output's size
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    int width = std::max(1, static_cast<int>(s.width) / scale);
    int height = std::max(1, static_cast<int>(s.height) / scale);
    if (w.resizable_) gtk_window_resize(w.window_, width, height);
    else w.size_to(width, height);
  });
}

Status GtkShellWindow::set_logical_size(double width, double height) {
  return post_op([width, height](GtkShellWindow& w) {
    // In range before the conversion: an out-of-range double does not convert to int.
    auto pixels = [](double v) { return v >= 1.0 ? static_cast<int>(std::min(v, 32767.0) + 0.5) : 1; };
    int wi = pixels(width), hi = pixels(height);
    if (w.fit_work_area_) {
      w.wanted_height_ = hi;
      hi = std::min(hi, tallest_fitting_height(w.window_));
      keep_within_work_area(w.window_, hi);
    }
    w.size_to(wi, hi);
  });
}

Status GtkShellWindow::set_resizable(bool resizable) {
  return post_op([resizable](GtkShellWindow& w) {
    w.resizable_ = resizable;
    w.hold_size();
  });
}

// GTK's own fixed mode would size the window by its content's natural height, and a web view's is
// the tallest it has ever been: such a window could never be made smaller again. So GTK lets every
// window change size, and one the user may not resize is held at its size by the window manager's
// hints (least = most = that size), which is all GTK's fixed mode tells the window manager too.
void GtkShellWindow::size_to(int width, int height) {
  width_ = width;
  height_ = height;
  hold_size();
  gtk_window_resize(window_, width, height);
}

void GtkShellWindow::hold_size() {
  if (resizable_ || width_ <= 0 || height_ <= 0) {
    gtk_window_set_geometry_hints(window_, nullptr, nullptr, GdkWindowHints(0));
    return;
  }
  GdkGeometry held{};
  held.min_width = held.max_width = width_;
  held.min_height = held.max_height = height_;
  gtk_window_set_geometry_hints(window_, nullptr, &held, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkShellWindow::show_all() {
  if (layer_) show_layer_window(window_);
  else gtk_widget_show_all(GTK_WIDGET(window_));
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
  // A Wayland surface's input region comes with its next frame: one is drawn at once.
  if (layer_) gtk_widget_queue_draw(GTK_WIDGET(window_));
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

Status GtkShellWindow::ready_successor() {
  return post_op([](GtkShellWindow& w) {
    if (w.keep_warm_ && !w.successor_) w.successor_ = w.fresh_view();  // (a kept window has a view holder)
  });
}

void GtkShellWindow::drop_successor() {
  if (successor_) gtk_widget_destroy(GTK_WIDGET(std::exchange(successor_, nullptr)));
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

std::optional<std::string> GtkShellWindow::page_ended() const {
  std::lock_guard lock(page_end_mutex_);
  return page_end_;
}

void GtkShellWindow::on_page_ended(std::string reason) {
  {
    std::lock_guard lock(page_end_mutex_);
    page_end_ = std::move(reason);
  }
  dispatch_event(WindowEvent::PageEnded);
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
  // In a Wayland session whose compositor offers it, a layer surface; elsewhere a popup, an
  // override-redirect window: no window manager frames, tiles, moves or focuses either.
  GdkDisplay* layer_display = o.unmanaged ? layer_shell_display() : nullptr;
  layer_ = layer_display != nullptr;
  if (layer_) window_ = make_layer_window(layer_display);
  else window_ = GTK_WINDOW(gtk_window_new(o.unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  if (o.unmanaged && !layer_) {
    // Compositors that do focus override-redirect windows of some kinds (sway's) leave these alone.
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(window_, FALSE);
  }
  // Input passes through from the first frame: the shape is set as the window is made.
  ignore_cursor_ = o.ignore_cursor_events;
  apply_input_shape();
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  web_view_ = create_bridged_web_view(app_, *this, o.init_scripts, o.transparent, page_kind(o));
  dress_view(o);
  if (o.keep_warm) {
    GtkWidget* holder = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), holder);
    add_view(GTK_OVERLAY(holder), web_view_);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  }
  apply_options(o);
  open(o);
}

namespace {

// The pending step of a parked window's warm-up (see hide_once_drawn): a GLib source id.
constexpr const char* kWarmUpStep = "veyrola-warm-up-step";
constexpr guint kWarmUpMs = 300;     // on screen, after the empty page has loaded
constexpr guint kWarmUpMaxMs = 1500;  // on screen, in all
// Mapped off screen, how long the fresh view keeps drawing now and then (kWarmUpScript) before its
// window is hidden: the overlay is most often turned on again within seconds of being turned off.
constexpr guint kKeptWarmMs = 10000;
// Set on a fresh view once its empty page has loaded.
constexpr const char* kLoaded = "veyrola-loaded";

// Lays out and paints one clear box in the empty page on an animation frame and takes it away two
// frames later; again every 400 ms for about as long as the window waits off screen (kKeptWarmMs),
// 25 times in all. A web process that has drawn content is quicker with the next page's first
// frame: on software GL, F9 on took about 140 ms with an empty page alone and 55 ms with the box
// drawn just before; with the box drawn once and nothing since for a second or more, about 75 ms.
// While the window is hidden no frame comes, and the box waits. Nothing of it is seen: it is
// clear, and an opaque one did not reach the screen either.
constexpr const char* kWarmUpScript =
    "(() => { let left = 25; const draw = () => { if (location.href !== 'about:blank') return;"
    " const box = document.createElement('div');"
    " box.style.cssText = 'position:fixed;left:0;top:0;width:8px;height:8px;background:rgba(0,0,0,0)';"
    " requestAnimationFrame(() => { document.documentElement.appendChild(box);"
    " requestAnimationFrame(() => requestAnimationFrame(() => box.remove())); });"
    " if (--left > 0) setTimeout(draw, 400); }; draw(); })()";

void note_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&note_loaded), nullptr);
  g_object_set_data(G_OBJECT(view), kLoaded, GINT_TO_POINTER(1));
  // The script checks where it runs that this is still the empty page: the window's next page may
  // have been asked for before this one finished (its load then ends as cancelled). The box's
  // frames end with the empty page.
  webkit_web_view_evaluate_javascript(view, kWarmUpScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Ends a parked window's warm-up where it is: the window was taken again, or is parked anew (a
// step left from an earlier parking would otherwise hide the window early, or while it shows).
void stop_warm_up(GtkWindow* window) {
  if (guint step = GPOINTER_TO_UINT(g_object_steal_data(G_OBJECT(window), kWarmUpStep))) g_source_remove(step);
}

void warm_up_step(GtkWindow* window, guint ms, GSourceFunc step) {
  stop_warm_up(window);
  const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, step, g_object_ref(window), g_object_unref);
  g_object_set_data(G_OBJECT(window), kWarmUpStep, GUINT_TO_POINTER(id));
}

gboolean end_warm_up(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  g_object_steal_data(G_OBJECT(window), kWarmUpStep);  // (this step, ending)
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

// An override-redirect window (the program's windows other than layer surfaces are X11 ones) is
// placed where the program says, off screen too; a layer surface or a managed window is not.
bool can_wait_off_screen(GtkWindow* window) {
  return gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && !is_layer_window(window);
}

gboolean leave_screen(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  if (!can_wait_off_screen(window)) return end_warm_up(data);
  g_object_steal_data(G_OBJECT(window), kWarmUpStep);  // (this step, ending)
  // Left of and above every monitor (the X11 desktop has no negative coordinates), by its own size
  // and a margin: a point far out would not fit X11's 16-bit coordinates once scaled.
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, -width - 64, -height - 64);
  warm_up_step(window, kKeptWarmMs, end_warm_up);
  return G_SOURCE_REMOVE;
}

// Hides a parked window once its fresh view has drawn its empty page and kept warm a while. A
// view's first frame sets up its drawing in the web process (on software GL that is most of the
// wait for the next page's first picture); drawn while the window is still up, the fresh view has
// that done before the next page is asked for. The window stays on screen until the empty page has
// drawn: that page is clear and the window lets every click through, so nothing of it is seen or
// felt meanwhile. Then, where it can, it stays mapped off screen for kKeptWarmMs, where the view
// keeps drawing its clear box now and then, and nothing is over the game; elsewhere it is hidden.
void hide_once_drawn(GtkWindow* window, WebKitWebView* view) {
  // (A successor readied during the goodbye has its page loaded: it draws from now.)
  if (g_object_get_data(G_OBJECT(view), kLoaded)) {
    warm_up_step(window, kWarmUpMs, leave_screen);
    return;
  }
  warm_up_step(window, kWarmUpMaxMs, leave_screen);
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        g_signal_handlers_disconnect_by_data(v, data);
        auto* w = static_cast<GtkWindow*>(data);
        // (Taken again meanwhile, the window has no step left, and stays.)
        if (g_object_get_data(G_OBJECT(w), kWarmUpStep)) warm_up_step(w, kWarmUpMs, leave_screen);
      }),
      window, nullptr, GConnectFlags(0));
}

}  // namespace

void GtkShellWindow::adopt(const WebviewWindowOptions& o, SpareWebView spare) {
  window_ = spare.window;
  web_view_ = spare.web_view;
  stop_warm_up(window_);
  // Click-through from the first frame: the spare was made so by its last owner, whose label
  // (and so whose settings) this window has.
  ignore_cursor_ = spare.ignore_cursor;
  layer_ = is_layer_window(window_);
  adopted_ = true;
  rebind_bridged_web_view(web_view_, *this, o.init_scripts, page_kind(o));
  dress_view(o);
  apply_options(o);
  open(o);
}

PageKind GtkShellWindow::page_kind(const WebviewWindowOptions& o) const {
  const bool own = !o.external || is_local_page(o.url, kScheme, app_.context().dev_server);
  return own ? PageKind::App : PageKind::Web;
}

void GtkShellWindow::dress_view(const WebviewWindowOptions& o) {
  // A remote page (the overlay) takes no drops: WebKit would load whatever is dropped in its place.
  if (o.external) gtk_drag_dest_unset(GTK_WIDGET(web_view_));
  if (o.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
}

void GtkShellWindow::apply_options(const WebviewWindowOptions& o) {
  resizable_ = o.resizable;
  keep_warm_ = o.keep_warm && view_holder(window_);  // (a kept window holds its views so)
  unmanaged_ = o.unmanaged;
  if (o.title) gtk_window_set_title(window_, o.title->c_str());
  gtk_window_set_decorated(window_, o.decorations);
  gtk_window_set_keep_above(window_, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, o.skip_taskbar);
  gtk_window_set_focus_on_map(window_, o.focused);
  fit_work_area_ = o.fit_work_area;
  if (o.width && o.height) {
    int w = static_cast<int>(*o.width + 0.5), h = static_cast<int>(*o.height + 0.5);
    wanted_height_ = h;
    if (fit_work_area_) h = std::min(h, tallest_fitting_height(window_));  // refined once framed
    gtk_window_set_default_size(window_, w, h);
    width_ = w;
    height_ = h;
  }
  hold_size();
}

void GtkShellWindow::open(const WebviewWindowOptions& o) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus_out), this);
  g_signal_connect(window_, "map", G_CALLBACK(&GtkShellWindow::on_map), this);
  if (!unmanaged_) g_signal_connect(window_, "map-event", G_CALLBACK(&GtkShellWindow::on_shown_again), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShellWindow::on_load_changed), this);
  if (fit_work_area_) {
    g_signal_connect(window_, "map-event", G_CALLBACK(&GtkShellWindow::on_map_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    g_signal_connect(window_, "property-notify-event", G_CALLBACK(&GtkShellWindow::on_property), this);
  }
  alive_.store(true);
  // (The compositor keeps a layer surface above every window itself.)
  if (unmanaged_ && !layer_) keep_above_ = std::make_unique<KeepAbove>(GTK_WIDGET(window_));
  if (page_kind(o) == PageKind::Web)
    page_watch_ = std::make_unique<PageWatch>(web_view_, label_, [this](std::string reason) { on_page_ended(std::move(reason)); });

  const char* current = webkit_web_view_get_uri(web_view_);
  if (o.external && adopted_ && current && std::string_view(current) == "about:blank") {
    // The empty page a kept view was readied with makes way for the page without leaving a history
    // entry: the page starts with a history of one, as in a view of its own. (Still coming in, the
    // empty page is let finish first, or its late arrival would count as the page's.)
    blank_until_ = o.url;
    awaiting_page_ = true;
    if (!webkit_web_view_is_loading(web_view_)) replace_blank();
  } else if (o.external) {
    webkit_web_view_load_uri(web_view_, o.url.c_str());
  } else {
    std::string path = o.url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    webkit_web_view_load_uri(web_view_, (std::string(kScheme) + "://localhost/" + path).c_str());
  }

  if (o.visible) {
    show_all();
    apply_input_shape();
  }
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  // Nobody closes a layer window but the compositor, which closes its surface as its output goes
  // (unplugged, turned off): the window stays, and is a layer surface on another output.
  if (w->layer_) {
    log::info(log::target::shell, "wayland: the compositor closed the `{}` window's surface: placing it again",
              w->label_);
    remap_layer_window(w->window_);
    return TRUE;
  }
  w->dispatch_event(WindowEvent::CloseRequested);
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

// Mapped again, framed: where a window manager put the frame is known now. One that took the asked
// position for the client's own (openbox) has the frame moved back to where it was.
gboolean GtkShellWindow::on_shown_again(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  if (!w->put_back_ || !w->left_at_) return FALSE;
  w->put_back_ = false;
  int x = 0, y = 0;
  gtk_window_get_position(w->window_, &x, &y);
  if (x != w->left_at_->first || y != w->left_at_->second) gtk_window_move(w->window_, w->left_at_->first, w->left_at_->second);
  return FALSE;
}

// Mapped, the window has its frame and its monitor: what fits is known now.
gboolean GtkShellWindow::on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->fit_to_work_area(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gtk_widget_get_window(widget)));
  return FALSE;
}

// Moved to another monitor, the window fits that one's work area (grows back where there is room).
gboolean GtkShellWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  GdkMonitor* now = gdk_display_get_monitor_at_point(gtk_widget_get_display(widget), event->x + event->width / 2,
                                                     event->y + event->height / 2);
  if (gtk_widget_get_mapped(widget) && now != w->fitted_on_) w->fit_to_work_area(now);
  return FALSE;
}

// The window manager framed the window, or framed it anew, often only after mapping it: the frame
// now counts.
gboolean GtkShellWindow::on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
  if (gtk_widget_get_mapped(widget) && names_frame_extents(event))
    static_cast<GtkShellWindow*>(data)->fit_to_work_area(static_cast<GtkShellWindow*>(data)->fitted_on_);
  return FALSE;
}

void GtkShellWindow::fit_to_work_area(const GdkMonitor* monitor) {
  if (!window_ || wanted_height_ <= 0) return;
  fitted_on_ = monitor;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int fitting = std::min(wanted_height_, tallest_fitting_height(window_));
  if (fitting != height) size_to(width, fitting);
  keep_within_work_area(window_, fitting);
}

// Scripts asked for before the window's own first page has loaded run once it has.
void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  if (!w->blank_until_.empty()) {  // the empty page's own load, not the page's
    if (event == WEBKIT_LOAD_FINISHED) w->replace_blank();
    return;
  }
  if (event == WEBKIT_LOAD_STARTED) {
    w->awaiting_page_ = false;
    w->load_started_ = true;
    std::lock_guard lock(w->page_end_mutex_);
    w->page_end_.reset();
  }
  if (event != WEBKIT_LOAD_FINISHED || !w->load_started_ || w->first_load_done_) return;
  w->first_load_done_ = true;
  for (const auto& s : std::exchange(w->early_scripts_, {}))
    webkit_web_view_evaluate_javascript(view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShellWindow::replace_blank() {
  const std::string go = fmt::format("location.replace({});", Json(std::exchange(blank_until_, {})).dump());
  webkit_web_view_evaluate_javascript(web_view_, go.c_str(), static_cast<gssize>(go.size()), nullptr, nullptr, nullptr,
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
  w->release_view();
  w->window_ = nullptr;
  w->web_view_ = nullptr;
  w->successor_ = nullptr;  // a child of the window: destroyed with it
  w->early_scripts_.clear();
  w->app_.forget_window(w->label_);
  w->dispatch_event(WindowEvent::Destroyed);
}

void GtkShellWindow::release_view() {
  alive_.store(false);
  keep_above_.reset();
  page_watch_.reset();
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
}

WebKitWebView* GtkShellWindow::fresh_view() {
  // The fresh view's web process starts now: whatever a library opened without close-on-exec since
  // the last window was built is marked first, as for a new window.
  descriptors::seal_all();
  WebKitWebView* fresh = create_spare_web_view(web_view_);
  // Clear like the page's view, if that is: it may then draw while the window is up.
  GdkRGBA background;
  webkit_web_view_get_background_color(web_view_, &background);
  webkit_web_view_set_background_color(fresh, &background);
  add_view(view_holder(window_), fresh);
  // Made ready to draw while nobody sees it: realized at the window's size with an empty page in
  // its web process, the fresh view shows the next page sooner.
  // Not drawn while the page shows: its first frame would hold up the window's drawing until its
  // web process has started (for half a second a frame, while the page moves); it draws once the
  // page has gone (park()).
  gtk_widget_set_child_visible(GTK_WIDGET(fresh), FALSE);
  gtk_widget_show(GTK_WIDGET(fresh));
  gtk_widget_realize(GTK_WIDGET(fresh));
  GtkAllocation area{0, 0, 0, 0};
  gtk_window_get_size(window_, &area.width, &area.height);
  gtk_widget_size_allocate(GTK_WIDGET(fresh), &area);
  g_signal_connect(fresh, "load-changed", G_CALLBACK(&note_loaded), nullptr);
  webkit_web_view_load_uri(fresh, "about:blank");
  return fresh;
}

void GtkShellWindow::park() {
  auto keep = shared_from_this();
  release_view();
  // The page goes with its view and its web process, as when the window is destroyed: its
  // connections close, its sounds stop, its history and page cache go with it (so the next page in
  // this window, the next account's perhaps, cannot go back to it), and a page that would not stop
  // (a script that never yields) stops costing anything. The fresh view that takes its place (the
  // successor readied during the goodbye, or one made now) has a web process of its own, kept warm
  // for that next page.
  webkit_web_view_terminate_web_process(web_view_);
  WebKitWebView* fresh = std::exchange(successor_, nullptr);
  if (!fresh) fresh = fresh_view();
  GdkRGBA background;
  webkit_web_view_get_background_color(web_view_, &background);
  gtk_widget_destroy(GTK_WIDGET(web_view_));
  gtk_widget_set_child_visible(GTK_WIDGET(fresh), TRUE);
  // A clear window stays up, letting every click through, until the fresh view has drawn (see
  // hide_once_drawn); any other goes at once: its empty page would be seen.
  if (background.alpha == 0)
    hide_once_drawn(window_, fresh);
  else
    gtk_widget_hide(GTK_WIDGET(window_));
  app_.keep_spare(label_, {window_, fresh, ignore_cursor_});
  window_ = nullptr;
  web_view_ = nullptr;
  early_scripts_.clear();
  app_.forget_window(label_);
  dispatch_event(WindowEvent::Destroyed);
}

}  // namespace veyrola::shell::gtk
