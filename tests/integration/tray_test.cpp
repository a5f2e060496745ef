// The tray under Xvfb, where no tray host runs: it is still made, and its picture is a PNG in the
// runtime folder for a host to read.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "harness.hpp"
#include "shell/gtk/facilities.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;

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
