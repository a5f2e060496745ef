#pragma once
// Keeping a window within the work area of its monitor: the monitor less the panels and docks that
// reserve room on it, as the window manager reports it (_NET_WORKAREA, through GDK). A window is
// never made taller than what is left there once its frame is counted, and one whose frame would
// reach past the work area's bottom is moved up. Sizes are GDK's logical pixels. Main thread only.
#include <gtk/gtk.h>

namespace veyrola::shell::gtk {

// The work area of the monitor a window is on; of the monitor under the pointer while the window
// is not on screen yet (the one most window managers place a new window on).
GdkRectangle work_area_of(GtkWindow* window);

// The tallest client height that fits the window's work area with the window's frame (no frame
// while the window is not on screen yet: the window manager has not framed it).
int tallest_fitting_height(GtkWindow* window);

// Whether a property change names the window manager's account of a window's frame: the frame
// then has (another) size.
bool names_frame_extents(GdkEventProperty* event);

// For a window on screen that is about to be `client_height` tall: moves it up, but never above
// the work area's top, so that its frame's bottom stays within the work area.
void keep_within_work_area(GtkWindow* window, int client_height);

}  // namespace veyrola::shell::gtk
