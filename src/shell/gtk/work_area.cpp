// Keeping a window within its monitor's work area: what the window manager leaves of the monitor
// (GDK reads _NET_WORKAREA) less the window's own frame, read afresh each time, so a panel added
// since counts at once.
#include "shell/gtk/work_area.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>

#include "shell/gtk/x_error_trap.hpp"

#include <X11/Xatom.h>

namespace veyrola::shell::gtk {
namespace {

bool on_screen(GtkWindow* window) {
  return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_window(GTK_WIDGET(window));
}

// Where the window manager's frame begins and how much of it lies above and below the client.
struct Frame {
  int x = 0, y = 0;  // the frame's top-left corner
  int above = 0;
  int below = 0;
};

// The window manager's own account of its frame (left, right, top, bottom; X pixels), where it
// gives one. It is exact at any moment, also while a resize is on its way, when the frame
// window's geometry and GDK's idea of the client's size may disagree.
std::optional<std::array<long, 4>> net_frame_extents(GdkWindow* client) {
  GdkDisplay* display = gdk_window_get_display(client);
  XErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(client),
                                     gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4, False,
                                     XA_CARDINAL, &type, &format, &count, &left, &data);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (got != Success || trap.check() != 0 || type != XA_CARDINAL || format != 32 || count != 4) return std::nullopt;
  const long* values = reinterpret_cast<const long*>(data);
  return std::array<long, 4>{values[0], values[1], values[2], values[3]};
}

std::optional<Frame> frame_of(GtkWindow* window) {
  if (!on_screen(window)) return std::nullopt;
  GdkWindow* client = gtk_widget_get_window(GTK_WIDGET(window));
  int x = 0, y = 0;
  gdk_window_get_origin(client, &x, &y);  // asked of the server, so current
  Frame frame;
  int left = 0;
  if (auto extents = net_frame_extents(client)) {
    // In logical pixels, rounded up: a frame an odd number of X pixels tall still fits.
    const long scale = gdk_window_get_scale_factor(client);
    auto logical = [scale](long pixels) { return static_cast<int>((std::max(0L, pixels) + scale - 1) / scale); };
    left = logical((*extents)[0]);
    frame.above = logical((*extents)[2]);
    frame.below = logical((*extents)[3]);
  } else {
    GdkRectangle outer;
    gdk_window_get_frame_extents(client, &outer);
    left = std::max(0, x - outer.x);
    frame.above = std::max(0, y - outer.y);
    frame.below = std::max(0, outer.y + outer.height - (y + gdk_window_get_height(client)));
  }
  frame.x = x - left;
  frame.y = y - frame.above;
  return frame;
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (on_screen(window)) return gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window)));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return gdk_display_get_monitor_at_point(display, x, y);
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

GdkRectangle work_area_of(GtkWindow* window) {
  GdkRectangle area{0, 0, INT_MAX / 2, INT_MAX / 2};  // no monitor known: nothing to keep within
  if (GdkMonitor* monitor = monitor_of(window)) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

int tallest_fitting_height(GtkWindow* window) {
  const GdkRectangle area = work_area_of(window);
  const Frame frame = frame_of(window).value_or(Frame{});
  return std::max(1, area.height - frame.above - frame.below);
}

bool names_frame_extents(GdkEventProperty* event) {
  return event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
}

void keep_within_work_area(GtkWindow* window, int client_height) {
  auto frame = frame_of(window);
  if (!frame) return;
  const GdkRectangle area = work_area_of(window);
  const int outer_height = frame->above + client_height + frame->below;
  const int top = std::max(area.y, std::min(frame->y, area.y + area.height - outer_height));
  if (top != frame->y) gtk_window_move(window, frame->x, top);
}

}  // namespace veyrola::shell::gtk
