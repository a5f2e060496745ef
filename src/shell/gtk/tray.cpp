// The tray icon as a StatusNotifierItem. Its picture is handed to the tray host as a PNG file in
// the user's runtime folder; the host shows the menu on a left click as well as a right click.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <deque>
#include <memory>

#include <fmt/format.h>

#include "shell/gtk/facilities.hpp"
#include "shell/gtk/single_instance.hpp"

namespace veyrola::shell::gtk {
namespace {

class Tray {
 public:
  Tray(App& app, TrayOptions options) : app_(app), options_(std::move(options)) {}
  ~Tray() {
    if (indicator_) g_object_unref(indicator_);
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
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* s = static_cast<Slot*>(data);
                         if (s->tray->options_.on_menu_event) s->tray->options_.on_menu_event(s->tray->app_, s->id);
                       }),
                       &slot);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);

    indicator_ = app_indicator_new_with_path(app_.context().identifier.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str());
    if (!indicator_) return fail("the tray icon cannot be created");
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  struct Slot {
    Tray* tray;
    std::string id;
  };

  Status write_icon(const std::filesystem::path& path) {
    const Icon& icon = options_.icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
      return fail("the tray icon has no usable picture");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    // Written beside and renamed, so a host never reads half a file.
    std::string tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = fmt::format("cannot write the tray icon: {}", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      ::unlink(tmp.c_str());
      return fail(text);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return fail(fmt::format("cannot write the tray icon {}", path.string()));
    }
    return {};
  }

  App& app_;
  TrayOptions options_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::deque<Slot> slots_;  // stable addresses for the signal handlers
};

}  // namespace

Result<std::shared_ptr<void>> make_tray(App& app, TrayOptions options) {
  auto tray = std::make_shared<Tray>(app, std::move(options));
  if (auto built = tray->build(); !built) return fail(built.error());
  return std::shared_ptr<void>(tray);
}

}  // namespace veyrola::shell::gtk
