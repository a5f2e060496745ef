// Desktop notifications: one Notify call to org.freedesktop.Notifications on the session bus, made
// without waiting. The bus starts a notification server that is installed but not running; where
// there is none, the failure is only logged.
#include <string>

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "support/log.hpp"

namespace veyrola::shell::gtk {

void GtkShellApp::notify(std::string_view summary, std::string_view body) {
  std::string app_name = ctx_.product_name;
  std::string title(summary), text(body);
  run_on_main([app_name, title, text] {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);  // the process's shared one
    GErrorPtr error(raw);
    if (!bus) {
      log::info(log::target::shell, "notification not shown (no session bus): {}", error ? error->message : "");
      return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "dialog-warning", title.c_str(), text.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* raw = nullptr;
          GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
          GErrorPtr error(raw);
          if (answer) g_variant_unref(answer);
          else log::info(log::target::shell, "notification not shown: {}", error ? error->message : "");
        },
        nullptr);
    g_object_unref(bus);
  });
}

}  // namespace veyrola::shell::gtk
