// The rendering path of the web views: software GL (no hardware driver) means painting without GL
// compositing for opaque views and GDK's paint buffers in memory; a hardware renderer, or a clear
// background, keeps the engine's default.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"
#include "shell/gtk/render_path.hpp"

namespace veyrola::shell::gtk {
namespace {

using testing::GtkHarness;

TEST(RenderPath, SoftwareRendererNames) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"SWR (swrast)", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa)", false},
      {"", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(is_software_renderer(name), software) << name;
}

// The test desktop (Xvfb) has no GPU: its GL is Mesa's CPU rasteriser, so the control window paints
// without GL compositing; the overlay, with its clear background, keeps the engine's default (its
// moving stickers would otherwise leave trails over the clear areas). Every window's paint buffers
// are in the program's memory (a frame of the clear overlay then reaches the X server once), and
// the choice stays with the program: what it starts (a browser) does not inherit it.
TEST(RenderPath, OnASoftwareGlDisplayOnlyOpaqueViewsPaintWithoutGl) {
  auto& app = GtkHarness::app();
  ASSERT_TRUE(gl_renderer().has_value()) << "no GL context on the test display";
  EXPECT_TRUE(is_software_renderer(*gl_renderer())) << *gl_renderer();
  EXPECT_EQ(std::getenv("GDK_RENDERING"), nullptr);
  // The web processes paint the layers' content on the CPU (the engine's GL compositing stays).
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  WebKitSettings* fresh = webkit_settings_new();
  const auto engine_default = webkit_settings_get_hardware_acceleration_policy(fresh);
  g_object_unref(fresh);
  // (NEVER itself where the session turns the engine's compositing off, as the fast test desktop
  // does; the desktop variants run this with the engine's own default.)
  const std::pair<bool, WebKitHardwareAccelerationPolicy> cases[] = {
      {false, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {true, engine_default},
  };
  for (const auto& [transparent, policy] : cases) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    WebviewWindowOptions options;
    options.label = "render-path";
    options.url = "index.html";
    options.transparent = transparent;
    auto window = app.build_window(options);
    ASSERT_TRUE(window) << window.error();
    auto* view = dynamic_cast<GtkShellWindow&>(**window).web_view();
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)), policy);
    GtkWidget* widget = GTK_WIDGET(dynamic_cast<GtkShellWindow&>(**window).gtk_window());
    gtk_widget_realize(widget);
    cairo_surface_t* buffer = gdk_window_create_similar_surface(gtk_widget_get_window(widget), CAIRO_CONTENT_COLOR_ALPHA, 8, 8);
    EXPECT_EQ(cairo_surface_get_type(buffer), CAIRO_SURFACE_TYPE_IMAGE);
    cairo_surface_destroy(buffer);
    ASSERT_TRUE((*window)->destroy());
    EXPECT_TRUE(GtkHarness::pump_until([&] { return app.get_window("render-path") == nullptr; }));
  }
}

}  // namespace
}  // namespace veyrola::shell::gtk
