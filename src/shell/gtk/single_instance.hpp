#pragma once
// Single-instance guard: a lock file held for the life of the running instance, and a Unix-domain
// socket beside it through which a later start hands over its arguments and working folder.
// The lock (not the socket file) decides who runs, so a socket left by a crashed instance never
// blocks the next start.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "support/result.hpp"

namespace veyrola::shell::gtk {

// What a later start hands over: its arguments and working folder, and its startup id — the
// launcher's, or the X server's time of the start — which stands for the user's action.
struct HandOver {
  std::vector<std::string> argv;
  std::string cwd;
  std::string startup_id;
};
using OtherStartHandler = std::function<void(HandOver hand)>;

// $XDG_RUNTIME_DIR when set; otherwise a folder of this user's own under /tmp, with the uid in its
// name, checked to be owned by the user and closed to others.
Result<std::filesystem::path> private_runtime_dir(std::string_view identifier);

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Main thread. Null when another process holds the guard; otherwise this process does, and
  // `on_other_start` is called on the main thread for each start handed over later.
  static Result<std::unique_ptr<SingleInstance>> take(const std::filesystem::path& dir, std::string_view name,
                                                      OtherStartHandler on_other_start);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  struct Connection;
  static gboolean on_accept(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_ = 0;
  std::filesystem::path socket_path_;
  OtherStartHandler on_other_start_;
};

// Sends this start's arguments, working folder and startup id to the instance holding the guard.
Status hand_over(const std::filesystem::path& dir, std::string_view name, const HandOver& hand);

// Takes the guard (a SingleInstance), or hands `hand` to the instance holding it (null). An error
// when neither worked: the lock stays held by a process that never answers.
Result<std::unique_ptr<SingleInstance>> take_or_hand_over(const std::filesystem::path& dir, std::string_view name,
                                                          OtherStartHandler on_other_start, const HandOver& hand);

}  // namespace veyrola::shell::gtk
