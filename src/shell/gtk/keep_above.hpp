#pragma once
// Keeps a window that no window manager handles (an override-redirect overlay) above the windows a
// manager stacks. Managers restack their own windows as they please, and some raise a window to
// the very top of the screen; each time the stacking changes, a mapped window of the manager's
// found above ours is answered by raising ours again. Windows that no manager handles either
// (menus, tooltips) may stay above it. Main thread only.
#include <gtk/gtk.h>

namespace veyrola::shell::gtk {

class KeepAbove {
 public:
  // `window` outlives this object.
  explicit KeepAbove(GtkWidget* window);
  ~KeepAbove();
  KeepAbove(const KeepAbove&) = delete;
  KeepAbove& operator=(const KeepAbove&) = delete;

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static gboolean on_idle(gpointer data);
  // Raises the window when a managed window is stacked above it.
  void check();

  GtkWidget* window_;
  GdkWindow* root_;
  guint idle_ = 0;
};

}  // namespace veyrola::shell::gtk
