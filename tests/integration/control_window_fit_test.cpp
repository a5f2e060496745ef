// The control window on a screen too short for it. A panel along the bottom (a dock window that
// reserves its strip with _NET_WM_STRUT_PARTIAL) leaves a work area; the window, frame included,
// keeps within it, grow_window cannot push it past, and once the room is back it is 607 × 823
// again when shown. Meant for a laptop's 1366 × 768 screen under a window manager (scripts/test
// runs it so); on a tall screen, or with no window manager to honour the panel, the same rules
// leave the window at 607 × 823.
#include <gtest/gtest.h>

#include "app/window_control.hpp"
#include "context/context.hpp"
#include "harness.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <gdk/gdkx.h>

namespace veyrola {
namespace {

using testing::GtkHarness;

constexpr int kPanelHeight = 40;  // logical pixels

// A desktop panel: a dock window along the bottom of the primary monitor that reserves its strip.
class Panel {
 public:
  Panel() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), geo.width, kPanelHeight);
    gtk_window_move(GTK_WINDOW(window_), geo.x, geo.y + geo.height - kPanelHeight);
    gtk_widget_realize(window_);
    // Struts count in the X screen's pixels from the screen's bottom edge.
    const long screen_height = HeightOfScreen(gdk_x11_screen_get_xscreen(gdk_screen_get_default()));
    const long bottom = screen_height - (geo.y + geo.height - kPanelHeight) * scale;
    long partial[12] = {0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, geo.x * scale, (geo.x + geo.width) * scale - 1};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    gdk_property_change(gdk, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(partial), 12);
    gdk_property_change(gdk, gdk_atom_intern_static_string("_NET_WM_STRUT"), gdk_atom_intern_static_string("CARDINAL"),
                        32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(partial), 4);
    gtk_widget_show(window_);
  }
  ~Panel() { remove(); }
  void remove() {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
  }

 private:
  GtkWidget* window_ = nullptr;
};

bool window_manager_keeps_work_area() {
  return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_WORKAREA"));
}

GdkRectangle work_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The window as the X server has it: its frame in root coordinates and its client area's size.
struct Placed {
  GdkRectangle frame{};
  int width = 0;
  int height = 0;
};

Placed placed(GtkWindow* window) {
  Placed p;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return p;
  gdk_window_get_frame_extents(gdk, &p.frame);
  p.width = gdk_window_get_width(gdk);
  p.height = gdk_window_get_height(gdk);
  return p;
}

// Frame within the work area, width 607, and 823 tall or as tall as the work area allows. Under a
// window manager, only once the window has its frame.
bool fits(const Placed& p, const GdkRectangle& area) {
  const bool framed = !window_manager_keeps_work_area() || p.frame.height > p.height;
  const bool within = p.frame.y >= area.y && p.frame.y + p.frame.height <= area.y + area.height;
  return framed && p.width == 607 && within && (p.height == 823 || p.frame.height == area.height);
}

std::string describe(const Placed& p, const GdkRectangle& area) {
  return "client " + std::to_string(p.width) + "x" + std::to_string(p.height) + ", frame " +
         std::to_string(p.frame.height) + " tall at y " + std::to_string(p.frame.y) + "; work area " +
         std::to_string(area.height) + " tall at y " + std::to_string(area.y);
}

TEST(ControlWindowFit, KeepsWithinTheWorkAreaAndComesBackToItsSizeWhereItFits) {
  auto& app = GtkHarness::app();
  const GdkRectangle whole = work_area();
  Panel panel;
  if (window_manager_keeps_work_area()) {
    ASSERT_TRUE(GtkHarness::pump_until([&] { return work_area().height <= whole.height - kPanelHeight; }))
        << "the window manager did not leave the panel's strip out of the work area";
  }
  const GdkRectangle area = work_area();

  // The control window as the program declares it.
  const shell::Context declared = context::generated_context(context::embedded_assets());
  auto built = app.build_window(shell::options_for(declared.windows.at(0)));
  ASSERT_TRUE(built) << built.error();
  auto* gtk = dynamic_cast<shell::gtk::GtkShellWindow*>(built->get());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return fits(placed(gtk->gtk_window()), area); }))
      << describe(placed(gtk->gtk_window()), area);

  // The page asks to be 823 tall, as it does on start: the window does not leave the work area, and
  // stays fixed.
  ASSERT_TRUE(app::grow_window(app, 823.0 - placed(gtk->gtk_window()).height));
  EXPECT_FALSE(GtkHarness::pump_until([&] { return !fits(placed(gtk->gtk_window()), area); }, std::chrono::seconds(2)))
      << describe(placed(gtk->gtk_window()), area);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !GtkHarness::user_may_resize(gtk->gtk_window()); }));

  // With the panel gone the window, shown again, takes the room back, up to 607 × 823.
  panel.remove();
  if (window_manager_keeps_work_area()) {
    ASSERT_TRUE(GtkHarness::pump_until([&] { return work_area().height == whole.height; }));
  }
  ASSERT_TRUE((*built)->hide());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(gtk->gtk_window())); }));
  ASSERT_TRUE((*built)->show());
  EXPECT_TRUE(GtkHarness::pump_until([&] { return fits(placed(gtk->gtk_window()), whole); }))
      << describe(placed(gtk->gtk_window()), whole);
}

}  // namespace
}  // namespace veyrola
