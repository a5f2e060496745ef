// Desktop notifications over the session bus: a stand-in notification server on the test's private
// bus receives what the program sends; with none running, sending is harmless.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "harness.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

// The test sends once while nobody owns the bus name, then builds the server and sends again. The
// server's constructor connects, exports an object described by this XML, and only then asks for
// the name. GDBus delivers its callbacks through the main loop, so the test pumps it until `owned`
// is set, and again until `got` fills.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method></interface></node>";

// Owns org.freedesktop.Notifications on a connection of its own and keeps each Notify's
// application name, summary and body.
class NotificationServer {
 public:
  NotificationServer() {
    // The message bus flag makes the connection say Hello and get a unique name, without which it
    // could not own a well-known one.
    bus_ = g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                  static_cast<GDBusConnectionFlags>(
                                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    // A failed connection leaves `owned` false, so the test fails at its wait for the name.
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* call, gpointer data) {
          const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
          guint32 replaces = 0;
          // The `&s` strings are borrowed from `params`; the last three nulls skip the actions,
          // hints and timeout.
          g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                        nullptr);
          // Building the strings here copies the text, which `params` owns.
          static_cast<NotificationServer*>(data)->got.push_back({app, summary, body});
          g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
        },
        nullptr, nullptr, {}};
    // Exported before the name is requested, so whoever finds the name also finds the object.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration holds its own reference to the interface description.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<NotificationServer*>(data)->owned = true; },
        nullptr, this, nullptr);
  }
  ~NotificationServer() {
    if (owner_) g_bus_unown_name(owner_);
    if (bus_) g_object_unref(bus_);
  }
  // Stays true once set, as no name-lost handler is given.
  bool owned = false;
  std::vector<std::vector<std::string>> got;

 private:
  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
};

TEST(Notifications, ReachTheSessionsNotificationServer) {
  auto& a = GtkHarness::app();
  // None runs yet: nothing happens, and nothing breaks.
  a.notify("The overlay stayed off", "nobody listens");
  // Lets the first message run its course before a server exists.
  GtkHarness::pump_for(std::chrono::milliseconds(300));

  NotificationServer server;
  ASSERT_TRUE(GtkHarness::pump_until([&] { return server.owned; })) << "the stand-in could not take the name";
  a.notify("The overlay stayed off", "No compositing manager runs.");
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !server.got.empty(); })) << "no notification arrived";
  // Comparing the whole list also proves that the earlier message was not delivered late and
  // nothing came twice.
  EXPECT_EQ(server.got, (std::vector<std::vector<std::string>>{
                            {a.context().product_name, "The overlay stayed off", "No compositing manager runs."}}));
}

}  // namespace
}  // namespace veyrola
