#include "shell/gtk/keep_above.hpp"

#include <vector>

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace veyrola::shell::gtk {

KeepAbove::KeepAbove(GtkWidget* window)
    : window_(window), root_(gdk_screen_get_root_window(gtk_widget_get_screen(window))) {
  // Stacking changes of the root's children: restacks, maps and circulations.
  gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root_, &KeepAbove::on_root_event, this);
}

KeepAbove::~KeepAbove() {
  gdk_window_remove_filter(root_, &KeepAbove::on_root_event, this);
  if (idle_) g_source_remove(idle_);
}

GdkFilterReturn KeepAbove::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<KeepAbove*>(data);
  const auto* e = static_cast<XEvent*>(xevent);
  // Only a window a manager stacks can come to be above ours. Windows no manager handles (ours
  // among them, and the engine's own while it draws) change at every frame of an animated page;
  // answering each of those cost the page several times its own drawing.
  bool managed_change = false;
  switch (e->type) {
    case ConfigureNotify:
      managed_change = !e->xconfigure.override_redirect;
      break;
    case MapNotify:
      managed_change = !e->xmap.override_redirect;
      break;
    case CirculateNotify:
      managed_change = true;
      break;
    default:
      break;
  }
  // A burst of changes is answered once, after it.
  if (managed_change && !self->idle_) self->idle_ = g_idle_add(&KeepAbove::on_idle, self);
  return GDK_FILTER_CONTINUE;
}

gboolean KeepAbove::on_idle(gpointer data) {
  auto* self = static_cast<KeepAbove*>(data);
  self->idle_ = 0;
  self->check();
  return G_SOURCE_REMOVE;
}

void KeepAbove::check() {
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own || !gtk_widget_get_mapped(window_)) return;
  GdkDisplay* display = gdk_window_get_display(own);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window ours = GDK_WINDOW_XID(own);
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned count = 0;
  gdk_x11_display_error_trap_push(display);
  if (XQueryTree(x, GDK_WINDOW_XID(root_), &root_return, &parent, &children, &count) && children) {
    bool above_ours = false;
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
      if (children[i] == ours) {
        above_ours = true;
        continue;
      }
      XWindowAttributes a{};
      if (!above_ours || !XGetWindowAttributes(x, children[i], &a)) continue;
      if (a.map_state == IsViewable && !a.override_redirect) {
        XRaiseWindow(x, ours);
        break;
      }
    }
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace veyrola::shell::gtk
