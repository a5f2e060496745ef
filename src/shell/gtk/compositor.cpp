// Whether a compositing manager runs: the owner of the screen's _NET_WM_CM_S<n> selection, asked
// of the X server itself rather than GDK's cached view, which lags until its events are read.
#include <string>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/x_error_trap.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace veyrola::shell::gtk {

bool GtkShellApp::screen_composited() {
  return invoke_sync([]() -> bool {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (!GDK_IS_X11_DISPLAY(display)) return gdk_screen_is_composited(screen);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string name = "_NET_WM_CM_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    XErrorTrap trap(display);
    ::Window owner = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False));
    return trap.check() == 0 && owner != None;
  });
}

}  // namespace veyrola::shell::gtk
