// The program on the desktops users have. In a Wayland session it still runs on X11 (XWayland),
// where the overlay can be placed, kept above and made click-through, and key grabs exist.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <gdk/gdkx.h>

namespace veyrola {
namespace {

TEST(DesktopSession, AWaylandSessionStillGetsTheX11Backend) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "not a Wayland session";
  testing::GtkHarness::app();
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(GDK_IS_X11_DISPLAY(display)) << G_OBJECT_TYPE_NAME(display);
}

}  // namespace
}  // namespace veyrola
