// The tray under Xvfb, where no tray host runs: it is still made, and its picture is a PNG in the
// runtime folder for a host to read.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "harness.hpp"
#include "support/log_capture.hpp"
#include "shell/gtk/facilities.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;
using namespace std::chrono_literals;

TEST(Tray, IsMadeWithoutATrayHostAndWritesTheIconAsPng) {
  auto& app = GtkHarness::app();
  shell::TrayOptions options;
  options.icon = shell::Icon{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0}};
  options.items = {{"show_controls", "Show Controls"}, {"quit", "Quit"}};
  auto tray = shell::gtk::make_tray(app, options);
  ASSERT_TRUE(tray.has_value()) << tray.error();

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  auto png = std::filesystem::path(runtime) / "com.korvane.veyrola-tray.png";
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 2);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* px = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(std::vector<int>(px + stride, px + stride + 8), (std::vector<int>{0, 0, 255, 255, 255, 255, 255, 0}));
  g_object_unref(pixbuf);
}

// No StatusNotifier host runs here, so the tray shows its own icon; there a left click opens the
// menu when the options ask for it, and a right click always does.
TEST(Tray, WithoutAHostALeftClickOpensTheMenuWhenAsked) {
  auto& app = GtkHarness::app();
  for (bool on_left_click : {true, false}) {
    SCOPED_TRACE(on_left_click ? "menu on left click" : "no menu on left click");
    shell::TrayOptions options;
    options.icon = shell::Icon{1, 1, {1, 2, 3, 255}};
    options.items = {{"quit", "Quit"}};
    options.menu_on_left_click = on_left_click;
    auto tray = shell::gtk::make_tray(app, options);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    ASSERT_TRUE(GtkHarness::pump_until([&] { return shell::gtk::tray_fallback_icon(*tray) != nullptr; }));
    GtkWidget* menu = shell::gtk::tray_menu(*tray);
    ASSERT_FALSE(gtk_widget_get_mapped(menu));

    g_signal_emit_by_name(shell::gtk::tray_fallback_icon(*tray), "activate");
    if (on_left_click) {
      EXPECT_TRUE(GtkHarness::pump_until([&] { return gtk_widget_get_mapped(menu); }, 5s));
    } else {
      // The menu would map within the turn of the loop that handles the click.
      GtkHarness::pump_for(300ms);
      EXPECT_FALSE(gtk_widget_get_mapped(menu));
    }
    gtk_menu_popdown(GTK_MENU(menu));
    g_signal_emit_by_name(shell::gtk::tray_fallback_icon(*tray), "popup-menu", 3u, GDK_CURRENT_TIME);
    EXPECT_TRUE(GtkHarness::pump_until([&] { return gtk_widget_get_mapped(menu); }, 5s));
    gtk_menu_popdown(GTK_MENU(menu));
  }
}

bool watcher_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (answer) g_variant_get(answer, "(b)", &owned);
  if (answer) g_variant_unref(answer);
  g_object_unref(bus);
  return owned;
}

// Whether a tray host runs is asked of the session bus once the tray is made: without one the log
// says so once, however many trays are made; with one (its watcher's name owned) it says nothing.
TEST(Tray, SaysOnceThatNoTrayHostRuns) {
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "a host runs" : "no host");
    testing::LogCapture log;
    guint owned = 0;
    bool got = false;
    if (host) {
      owned = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                             nullptr, [](GDBusConnection*, const gchar*, gpointer got) { *static_cast<bool*>(got) = true; },
                             nullptr, &got, nullptr);
      ASSERT_TRUE(GtkHarness::pump_until([&] { return got; }));
    }
    auto& app = GtkHarness::app();
    shell::TrayOptions options;
    options.icon = shell::Icon{1, 1, {1, 2, 3, 255}};
    options.items = {{"quit", "Quit"}};
    auto first = shell::gtk::make_tray(app, options);
    auto second = shell::gtk::make_tray(app, options);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const auto said = [&] { return log.messages("veyrola_shell", "WARN"); };
    if (host) {
      GtkHarness::pump_for(1s);  // both answers are in by now
      EXPECT_TRUE(said().empty()) << log.text();
      g_bus_unown_name(owned);
      ASSERT_TRUE(GtkHarness::pump_until([] { return !watcher_owned(); }));
    } else {
      ASSERT_TRUE(GtkHarness::pump_until([&] { return !said().empty(); })) << log.text();
      GtkHarness::pump_for(500ms);  // the second tray's answer too
      ASSERT_EQ(said().size(), 1u) << log.text();
      EXPECT_NE(said()[0].find("no tray host runs (no org.kde.StatusNotifierWatcher on the session bus)"),
                std::string::npos);
      EXPECT_NE(said()[0].find("AppIndicator extension"), std::string::npos);
    }
  }
}

TEST(Tray, AnIconWithoutPixelsIsAnError) {
  auto& app = GtkHarness::app();
  shell::TrayOptions options;
  options.icon = shell::Icon{4, 4, {1, 2, 3}};
  auto tray = shell::gtk::make_tray(app, options);
  ASSERT_FALSE(tray.has_value());
  EXPECT_EQ(tray.error(), "the tray icon has no usable picture");
}

}  // namespace
}  // namespace veyrola
