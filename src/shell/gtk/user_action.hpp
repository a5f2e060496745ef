#pragma once
// The user's latest action that may bring one of the program's windows forward — a global hotkey
// press, a tray click, a later start of the program — kept so that the window is shown and focused
// as its answer. Window managers that guard the focus (GNOME's, KDE's) give it to a window only
// for an action later than the user's last one in the window that has it, so a window is brought
// forward with the action's X server time, and a start from a launcher with the launcher's startup
// id. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace veyrola::shell::gtk {

class UserAction {
 public:
  // A key press or a click at this X server time (0: unknown, the time is taken now).
  void note(std::uint32_t time);
  // A later start of the program, with its startup id (a launcher's, or a time alone).
  void note_start(std::string_view startup_id);
  // Shows the window (mapped with the action's time, so the window manager may focus it as it
  // appears), or raises and focuses it where it is already shown.
  void present(GtkWindow* window);

  // The X server's time now.
  static std::uint32_t server_time();
  // The startup id this start hands to the running instance: its launcher's, or the time now.
  static std::string startup_id_of_this_start();

 private:
  std::uint32_t time_ = 0;
  std::string startup_id_;  // a launcher's, until a window has taken it
};

}  // namespace veyrola::shell::gtk
