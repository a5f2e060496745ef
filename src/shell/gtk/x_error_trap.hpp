#pragma once
// Every X request the backend makes outside GDK's own calls runs inside one of these: an error
// the server sends back (an output unplugged between two queries, a window gone) is caught here
// instead of reaching GDK's default handler, which ends the process.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace veyrola::shell::gtk {

class XErrorTrap {
 public:
  explicit XErrorTrap(GdkDisplay* display) : display_(display) { gdk_x11_display_error_trap_push(display_); }
  ~XErrorTrap() {
    if (display_) gdk_x11_display_error_trap_pop_ignored(display_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server's answer to every request so far and gives the first error code, or 0.
  int check() {
    GdkDisplay* d = display_;
    display_ = nullptr;
    return gdk_x11_display_error_trap_pop(d);
  }

 private:
  GdkDisplay* display_;
};

}  // namespace veyrola::shell::gtk
