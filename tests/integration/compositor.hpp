#pragma once
// A compositing manager for tests that show the overlay: picom, started when none runs and
// stopped again at exit. A compositor the session runs itself is left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace veyrola::testing {

class Compositor {
 public:
  static Compositor& instance() {
    static Compositor c;
    return c;
  }
  static bool running() {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
  }
  // True once a compositor runs (ours or the session's).
  bool ensure() {
    if (running()) return true;
    pid_ = fork();
    if (pid_ == 0) {
      execlp("picom", "picom", "--backend", "xrender", "--no-fading-openclose", static_cast<char*>(nullptr));
      _exit(127);
    }
    return GtkHarness::pump_until(running, std::chrono::seconds(10));
  }
  // Stops the compositor this process started; false when the one running is not ours.
  bool stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return GtkHarness::pump_until([] { return !running(); }, std::chrono::seconds(5));
  }
  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  Compositor() = default;
  pid_t pid_ = -1;
};

}  // namespace veyrola::testing
