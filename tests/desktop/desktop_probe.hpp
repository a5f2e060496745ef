#pragma once
// What the desktop tests look at and do from outside the program, as a user's desktop would see
// it: processes they start (the program, a stand-in game) with their output read line by line,
// the window manager's view of the X screen (active window, stacking, geometry, the picture), and
// the screen's RandR monitors, which the tests add and remove.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace veyrola::testing {

using namespace std::chrono_literals;

// A process a test started, with its standard output collected; stopped (SIGTERM) when dropped.
class Child {
 public:
  // `env` entries ("NAME=value", or "NAME" to remove it) change this process's environment for it.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The lines written so far.
  const std::vector<std::string>& lines();
  // The first line at or after `from` that starts with `prefix`, waiting (the GTK loop runs) up to
  // `timeout`.
  std::optional<std::string> wait_line(std::string_view prefix, std::size_t from = 0,
                                       std::chrono::milliseconds timeout = 20s);
  // The exit code once the process has ended, or none when it is still running after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_pending();
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

// The screen as the window manager keeps it. Window ids are X ids; "toplevel" means the child of
// the root window that holds a window (its frame where the manager has one).
struct Rect {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::string describe(const Rect& r);

bool window_manager_runs();
std::string window_manager_name();
unsigned long active_window();
unsigned long input_focus();
Rect geometry(unsigned long window);  // in root coordinates
unsigned long toplevel_of(unsigned long window);
// True when the first window's toplevel is stacked above the second's.
bool stacked_above(unsigned long upper, unsigned long lower);
// True once the window manager has taken the window on and shows it (WM_STATE NormalState).
bool managed(unsigned long window);
// Returns once the window manager has handled every request made to it before the call (false
// when it did not within the wait). A manager handles requests in order; the last one here asks it
// to switch the pager hint of `window` on and then off again, and its answer, the window's
// _NET_WM_STATE, shows when it got there. A manager that keeps no pager hint is not waited for.
bool sync_with_window_manager(unsigned long window);
// The visible, named window of a process (by _NET_WM_PID), or 0.
unsigned long find_window(pid_t pid, std::string_view name);
// The colour (0xRRGGBB) the screen shows at a point.
unsigned long screen_pixel(int x, int y);
// True where the picture of the screen can be read back (an Xvfb display, not XWayland's).
bool screen_readable();

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const std::string& args);
// Clicks the item of the process's tray menu that has this label the way a StatusNotifier host
// does: a "clicked" event for it over D-Bus (the click is the host's, not the program's own).
bool click_tray_item(pid_t pid, std::string_view label);
// sway only: a window of the process is marked urgent (sway's answer to a request to activate it
// under its default focus_on_window_activation policy).
bool sway_marks_urgent(pid_t pid);

// The second monitor of a two-monitor desktop (VEYROLA_SCREENS=2 in with-desktop.sh), unplugged and
// plugged in again: an Xorg output switched off and on (a Wayland compositor's outputs are not the X
// server's to switch). Plugged in again when the object goes.
class SecondMonitor {
 public:
  SecondMonitor();
  ~SecondMonitor();
  bool found() const { return !name_.empty(); }
  bool can_unplug() const { return found() && !command_.empty(); }
  Rect first() const { return first_; }
  Rect second() const { return second_; }
  bool unplug();
  bool plug();

 private:
  std::string name_, command_;
  Rect first_, second_;
  bool unplugged_ = false;
};

}  // namespace veyrola::testing
