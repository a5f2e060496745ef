// GLib's, GTK's and WebKit's own messages reach the log file under their log domain.
#include <gtest/gtest.h>

#include <glib.h>

#include "harness.hpp"
#include "shell/gtk/facilities.hpp"
#include "support/log_capture.hpp"

namespace veyrola {
namespace {

TEST(PlatformLog, MessagesOfEveryDomainLandInTheLogAtTheirLevel) {
  testing::GtkHarness::app();
  testing::LogCapture logs;
  shell::gtk::route_platform_log();
  g_unsetenv("G_MESSAGES_DEBUG");
  struct Case {
    const char* domain;
    GLogLevelFlags level;
    const char* text;
    const char* record;  // nullptr: not logged
  };
  const Case cases[] = {
      {"Gtk", G_LOG_LEVEL_WARNING, "gtk warning", "[Gtk][WARN] gtk warning"},
      {"GLib-GObject", G_LOG_LEVEL_CRITICAL, "assertion failed", "[GLib-GObject][ERROR] assertion failed"},
      {"WebKit", G_LOG_LEVEL_MESSAGE, "web process ended", "[WebKit][INFO] web process ended"},
      {nullptr, G_LOG_LEVEL_WARNING, "no domain", "[glib][WARN] no domain"},
      // As quiet as GLib keeps them without G_MESSAGES_DEBUG.
      {"Gdk", G_LOG_LEVEL_DEBUG, "chatter", nullptr},
      {"Gdk", G_LOG_LEVEL_INFO, "more chatter", nullptr},
  };
  for (const auto& c : cases) g_log_structured(c.domain, c.level, "MESSAGE", "%s", c.text);
  // The old interface goes through the same writer.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "old-style %d", 7);
  const auto records = logs.records();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool found = false;
    for (const auto& r : records) found = found || r.find(c.text) != std::string::npos;
    if (c.record) EXPECT_TRUE(logs.contains(c.record));
    else EXPECT_FALSE(found);
  }
  EXPECT_TRUE(logs.contains("[Gtk][WARN] old-style 7"));
}

}  // namespace
}  // namespace veyrola
