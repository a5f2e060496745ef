// The tray icon as a StatusNotifierItem. Its picture is handed to the tray host as a PNG file in
// the user's runtime folder. What a left click does is the host's choice for such an item (the
// library offers the program no left-click action; hosts open the menu). Where no host runs, the
// library falls back to an icon of the program's own in an XEmbed tray: there the program decides,
// and a left click opens the menu too when the options ask for it.
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/single_instance.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

// An AppIndicator whose fallback icon is the program's own (see the note at the top).
struct VyrIndicator {
  AppIndicator parent;
};
struct VyrIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(VyrIndicator, vyr_indicator, APP_INDICATOR_TYPE)

namespace veyrola::shell::gtk {
namespace {

constexpr const char* kTrayKey = "veyrola-tray";

// Tray hosts (a panel's notification area, GNOME's AppIndicator extension) meet their items
// through this name on the session bus.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

void on_watcher_answer(GObject* bus, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  GErrorPtr error(raw);
  gboolean owned = FALSE;
  if (answer) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  if (owned) return;
  // Said once: a user without a tray host learns why no icon shows, and how to get one.
  static bool said = false;
  if (std::exchange(said, true)) return;
  log::warn(log::target::shell,
            "tray: no tray host runs (no {} on the session bus): the tray icon and its menu show only in an XEmbed "
            "tray, if one runs. On GNOME, install and enable the AppIndicator extension "
            "(gnome-shell-extension-appindicator)",
            kWatcher);
}

// Asks the session bus whether a tray host runs; the answer comes back on the main loop.
void check_tray_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no session bus: no host either, and the library says so itself
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &on_watcher_answer, nullptr);
  g_object_unref(bus);
}

class Tray {
 public:
  Tray(GtkShellApp& app, TrayOptions options) : app_(app), options_(std::move(options)) {}
  ~Tray() {
    if (indicator_) {
      g_object_set_data(G_OBJECT(indicator_), kTrayKey, nullptr);
      g_object_unref(indicator_);
    }
    if (menu_) gtk_widget_destroy(menu_);
  }

  Status build() {
    auto dir = private_runtime_dir(app_.context().identifier);
    if (!dir) return fail(dir.error());
    const std::string icon_name = app_.context().identifier + "-tray";
    if (auto written = write_icon(*dir / (icon_name + ".png")); !written) return written;

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : options_.items) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      auto& slot = slots_.emplace_back(Slot{this, item.id});
      g_signal_connect(widget, "activate", G_CALLBACK(&Tray::on_item), &slot);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);

    icon_file_ = *dir / (icon_name + ".png");
    indicator_ = APP_INDICATOR(g_object_new(vyr_indicator_get_type(), "id", app_.context().identifier.c_str(),
                                            "category", "ApplicationStatus", "icon-name", icon_name.c_str(),
                                            "icon-theme-path", dir->c_str(), nullptr));
    if (!indicator_) return fail("the tray icon cannot be created");
    g_object_set_data(G_OBJECT(indicator_), kTrayKey, this);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    check_tray_host();
    return {};
  }

  // The library's fallback: the icon shown in an XEmbed tray when no StatusNotifier host runs.
  static GtkStatusIcon* fallback(AppIndicator* indicator) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
    GtkStatusIcon* icon = tray ? gtk_status_icon_new_from_file(tray->icon_file_.c_str()) : gtk_status_icon_new();
    if (tray) {
      tray->status_icon_ = icon;
      g_signal_connect(icon, "activate", G_CALLBACK(&Tray::on_left_click), tray);
      g_signal_connect(icon, "popup-menu", G_CALLBACK(&Tray::on_right_click), tray);
    }
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return icon;
  }
  // A host appeared after the fallback: the library shows the item there instead.
  static void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey)))
      if (tray->status_icon_ == icon) tray->status_icon_ = nullptr;
    g_signal_handlers_disconnect_by_data(icon, g_object_get_data(G_OBJECT(indicator), kTrayKey));
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  GtkStatusIcon* status_icon() const { return status_icon_; }
  GtkWidget* menu() const { return menu_; }

 private:
  struct Slot;
  static void on_item(GtkMenuItem*, gpointer data) {
    auto* s = static_cast<Slot*>(data);
    // The click is the user's action: a window it brings forward answers it. A menu shown by a
    // StatusNotifier host is clicked there, and the item is activated without an event of ours;
    // the click happened just now.
    s->tray->app_.user_action().note(gtk_get_current_event_time());
    if (s->tray->options_.on_menu_event) s->tray->options_.on_menu_event(s->tray->app_, s->id);
  }
  static void on_left_click(GtkStatusIcon* icon, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    if (tray->options_.menu_on_left_click) tray->pop_up(icon, 1, gtk_get_current_event_time());
  }
  static void on_right_click(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    static_cast<Tray*>(data)->pop_up(icon, button, time);
  }
  void pop_up(GtkStatusIcon* icon, guint button, guint32 time) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  struct Slot {
    Tray* tray;
    std::string id;
  };

  Status write_icon(const std::filesystem::path& path) {
    const Icon& icon = options_.icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
      return fail("the tray icon has no usable picture");
    auto pixbuf = adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr));
    gchar* raw_png = nullptr;
    gsize png_size = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw_png, &png_size, "png", &raw, nullptr)) {
      GErrorPtr error(raw);
      return fail(fmt::format("cannot write the tray icon: {}", error ? error->message : "unknown error"));
    }
    GCharPtr png(raw_png);
    // Written beside and renamed, so a host never reads half a file; through a close-on-exec
    // descriptor of our own (the library's file saving opens one without the flag).
    if (auto written = files::replace(path, std::string_view(png.get(), png_size), 0644); !written)
      return fail(fmt::format("cannot write the tray icon {}: {}", path.string(), written.error()));
    return {};
  }

  GtkShellApp& app_;
  TrayOptions options_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::filesystem::path icon_file_;
  GtkStatusIcon* status_icon_ = nullptr;  // the fallback's, owned by the library
  std::deque<Slot> slots_;  // stable addresses for the signal handlers
};

}  // namespace

GtkStatusIcon* tray_fallback_icon(const std::shared_ptr<void>& tray) {
  return static_cast<Tray*>(tray.get())->status_icon();
}
GtkWidget* tray_menu(const std::shared_ptr<void>& tray) { return static_cast<Tray*>(tray.get())->menu(); }

Result<std::shared_ptr<void>> make_tray(GtkShellApp& app, TrayOptions options) {
  auto tray = std::make_shared<Tray>(app, std::move(options));
  if (auto built = tray->build(); !built) return fail(built.error());
  return std::shared_ptr<void>(tray);
}

}  // namespace veyrola::shell::gtk

static void vyr_indicator_init(VyrIndicator*) {}
static void vyr_indicator_class_init(VyrIndicatorClass* klass) {
  klass->parent_class.fallback = &veyrola::shell::gtk::Tray::fallback;
  klass->parent_class.unfallback = &veyrola::shell::gtk::Tray::unfallback;
}
