// The engine's menu on a right click in a development build (its page from the development
// server): Inspect Element and nothing else, no Back, Forward or Reload. (A release build shows
// none at all: tests/page/control_page_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

// Connected after the window's own handler: sees the menu as it would be shown, records its
// items, and shows nothing.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* actions = static_cast<std::vector<WebKitContextMenuAction>*>(data);
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    actions->push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  return TRUE;
}

TEST(ContextMenu, DevelopmentBuildOffersInspectElementAlone) {
  testing::HarnessOptions o;
  o.files = {{"/index.html", "<!doctype html><title>control</title><body style=\"margin:0;height:100vh\">page</body>"}};
  o.dev_server = "http://127.0.0.1:1420/";
  auto& app = GtkHarness::app(o);
  auto built = GtkHarness::open_page(app, "control", "index.html", 400, 400);
  ASSERT_TRUE(built);
  auto& gtk = dynamic_cast<shell::gtk::GtkShellWindow&>(*built);
  std::vector<WebKitContextMenuAction> shown;
  g_signal_connect(gtk.web_view(), "context-menu", G_CALLBACK(record_menu), &shown);

  GtkWidget* view = GTK_WIDGET(gtk.web_view());
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  const int scale = gtk_widget_get_scale_factor(view);
  const std::string click = "xdotool mousemove --sync " + std::to_string((x + 200) * scale) + " " +
                            std::to_string((y + 200) * scale) + " click 3";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !shown.empty(); })) << "no menu was asked for";
  EXPECT_EQ(shown, std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  g_signal_handlers_disconnect_by_data(gtk.web_view(), &shown);
}

}  // namespace
}  // namespace veyrola
