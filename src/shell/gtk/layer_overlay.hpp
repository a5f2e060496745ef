#pragma once
// An unmanaged window as a layer surface of the session's Wayland compositor, where the compositor
// offers the wlr layer shell (sway, kwin). The program itself stays on X11 (XWayland); only such a
// window lives on a second GDK display, the Wayland one. Under XWayland an X window's empty input
// shape does not reach the compositor, which picks the window under the pointer by the Wayland
// surface: clicks meant for a native Wayland window below the overlay would land on the overlay.
// A layer surface's own input region is what the compositor reads, and the overlay layer lies above
// full-screen windows by the protocol's own rule. Main thread only.
#include <gtk/gtk.h>

#include "shell/app.hpp"

namespace veyrola::shell::gtk {

// The session's Wayland display when its compositor offers the layer shell; null elsewhere (an X11
// session, GNOME's mutter, GDK_BACKEND limited to x11). Opened and asked once.
GdkDisplay* layer_shell_display();

// True for a window made by make_layer_window.
bool is_layer_window(GtkWindow* window);

// A new toplevel on `display`, made a layer surface above every window (full-screen ones too),
// anchored to every edge of its monitor so that it covers it whole, taking no keyboard input and
// leaving the other surfaces where they are.
GtkWindow* make_layer_window(GdkDisplay* display);

// Puts a layer window on the compositor's output at a point of the X11 (XWayland) desktop, where
// the X11 side's monitors are `x_scale` physical pixels per logical one. The point stays the
// window's wish: as the compositor's outputs come and go, the window follows the output there (the
// nearest one while that output is gone).
void put_layer_window_at(GtkWindow* window, PhysicalPosition position, int x_scale);

// A shown layer window whose surface the compositor closed (its output went away) as a layer
// surface again, on the output for its wish; one left without any output waits for the next.
void remap_layer_window(GtkWindow* window);

// Shows a layer window (it becomes a layer surface as it maps).
void show_layer_window(GtkWindow* window);

}  // namespace veyrola::shell::gtk
