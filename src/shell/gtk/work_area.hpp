#pragma once
// Keeping a window within the work area of its monitor: the monitor less the panels and docks that
// reserve room on it, as the window manager reports it (_NET_WORKAREA, through GDK). A window is
// never made taller than what is left there once its frame is counted, and one whose frame would
// reach past the work area's bottom is moved up. Sizes are GDK's logical pixels. Main thread only.
#include <gtk/gtk.h>

namespace veyrola::shell::gtk {

// The tallest client height that fits the work area of the window's monitor with the window's
// frame. While the window is not on screen yet: the monitor under the pointer (the one most
// window managers place a new window on), and no frame (none has been put round it yet).
int tallest_fitting_height(GtkWindow* window);

// Whether a property change names the window manager's account of a window's frame: the frame
// then has (another) size.
bool names_frame_extents(GdkEventProperty* event);

// For a window on screen that is about to be `client_height` tall: moves it up, but never above
// the work area's top, so that its frame's bottom stays within the work area.
void keep_within_work_area(GtkWindow* window, int client_height);

}  // namespace veyrola::shell::gtk
