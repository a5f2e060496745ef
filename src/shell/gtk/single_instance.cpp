/*
 * Lets one process per name run and passes each later start on to it. acquire_single_instance
 * picks the folder and calls take_or_hand_over, which tries take and, when the lock is held,
 * hand_over. The winner listens from the GLib main loop: on_accept makes a Connection for a
 * client, and on_readable gathers its bytes until the end of input, splits them and calls the
 * handler. The sender closes its socket after the last byte and waits for no answer. The lock must
 * be taken before the socket file is touched, and given up after it is removed.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>

#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "support/descriptors.hpp"
#include "support/panic.hpp"

namespace veyrola::shell::gtk {
namespace {

// 1 MiB. Bounds what one connection can make the running instance store, and is the limit own_argv
// passes for reading the command line.
constexpr std::size_t kMaxMessage = 1 << 20;
// With the 20 ms pause between attempts, hand_over tries to connect up to about 100 times.
constexpr auto kConnectPatience = std::chrono::seconds(2);
// The hand-over message: this mark, the startup id, the working folder, then each argument, every
// one ended by a NUL byte. A message without the mark (an older start's) begins with the folder.
constexpr std::string_view kMessageMark = "veyrola-hand-over-2";

// Reads errno as it is now, so call it before a close or another call that may change it.
std::string errno_text() { return std::strerror(errno); }

// Both sides build the path here, which is how a later start finds the running instance's socket.
std::filesystem::path socket_file(const std::filesystem::path& dir, std::string_view name) {
  return dir / (std::string(name) + ".sock");
}
std::filesystem::path lock_file(const std::filesystem::path& dir, std::string_view name) {
  return dir / (std::string(name) + ".lock");
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // sun_path has to hold the closing NUL too: with its 108 bytes on Linux, a path of 107 bytes
  // fits and one of 108 is refused. The copy below takes size + 1 bytes for that reason.
  if (p.size() >= sizeof(addr.sun_path)) return fail(fmt::format("the socket path {} is too long", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The kernel supplies these credentials, not the peer. When they can't be read, the peer counts as
// another user. Both the instance and the later start ask this of each other.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// The kernel lists the arguments with a NUL after each. "a", NUL, NUL, "b", NUL gives "a", "" and
// "b", so empty arguments keep their place. An unreadable file gives an empty list.
std::vector<std::string> own_argv() {
  std::string all = descriptors::read_file("/proc/self/cmdline", kMaxMessage).value_or("");
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

std::unique_ptr<SingleInstance> g_instance;  // the process's guard, kept until exit or restart

}  // namespace

// Made by on_accept for one client and deleted by on_readable when that client's input ends, fails
// or grows too large.
struct SingleInstance::Connection {
  SingleInstance* owner;
  int fd;
  std::string data;
};

Result<std::filesystem::path> private_runtime_dir(std::string_view identifier) {
  // A relative or empty value is passed over, as is one that doesn't name an existing folder; the
  // folder under the temporary directory serves then.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(xdg);
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("{}-{}", identifier, ::getuid());
  // A folder left by an earlier start is fine, but mkdir says nothing about who made it or its
  // mode, so the checks below apply to both cases.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("cannot create {}: {}", dir.string(), errno_text()));
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link under this name fails the folder test. For the
  // mode, 0700 & 077 is 0 and passes, while 0755 & 077 is 055 and is refused.
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("cannot inspect {}: {}", dir.string(), errno_text()));
  // Anyone can create names in /tmp: use the folder only when it is ours and closed to others.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail(fmt::format("{} is not a private folder of this user", dir.string()));
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::take(const std::filesystem::path& dir, std::string_view name,
                                                             OtherStartHandler on_other_start) {
  // Owned from the start, so each early return runs the destructor, which closes whatever was
  // opened by then.
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  auto lock_path = lock_file(dir, name);
  // The lock belongs to the open file, so a program started from here that inherited the
  // descriptor would keep it locked after this process ends; O_CLOEXEC prevents that. The lock
  // file is never deleted: otherwise two processes could each lock a different file of the same
  // name.
  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lock_fd_ < 0) return fail(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));
  if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<SingleInstance>();  // another instance runs
    return fail(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
  }

  self->socket_path_ = socket_file(dir, name);
  // From here on this process holds the lock, so a socket file found at the path is a leftover. It
  // has to go, because bind fails on a name that exists.
  auto addr = address_of(self->socket_path_);
  if (!addr) return fail(addr.error());
  ::unlink(self->socket_path_.c_str());  // left by an instance that ended without cleaning up
  // Non-blocking, because on_accept accepts until nothing is waiting; a blocking socket would halt
  // the main thread there.
  self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (self->listen_fd_ < 0) return fail(fmt::format("cannot create a socket: {}", errno_text()));
  if (::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(self->listen_fd_, 16) != 0)
    return fail(fmt::format("cannot listen on {}: {}", self->socket_path_.string(), errno_text()));
  self->on_other_start_ = std::move(on_other_start);
  // The callback gets the object's heap address, which stays the same when the unique_ptr is moved
  // to the caller.
  self->source_ = g_unix_fd_add(self->listen_fd_, G_IO_IN, &SingleInstance::on_accept,
                                self.get());
  return self;
}

SingleInstance::~SingleInstance() {
  // The source goes first, so the main loop no longer watches a closed descriptor. The socket file
  // goes while the lock is still held; after that, the unlink could remove the socket of the next
  // instance.
  if (source_) g_source_remove(source_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // lets go of the lock
}

gboolean SingleInstance::on_accept(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  while (true) {
    int fd = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Usually nothing more is waiting. Other errors end the loop as well, and the source stays in
    // place for the next connection.
    if (fd < 0) break;
    if (!peer_is_this_user(fd)) {
      ::close(fd);
      continue;
    }
    auto* conn = new Connection{self, fd, {}};
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  &SingleInstance::on_readable, conn);
  }
  return G_SOURCE_CONTINUE;
}

gboolean SingleInstance::on_readable(gint fd, GIOCondition, gpointer data) {
  // One call may bring only part of the message, so the bytes are kept in the connection between
  // calls.
  auto* conn = static_cast<Connection*>(data);
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      conn->data.append(buf, static_cast<std::size_t>(n));
      if (conn->data.size() > kMaxMessage) break;  // not a start of ours: drop it
      continue;
    }
    // Nothing to read for now: the main loop calls again when more arrives.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // The message carries no length; the sender's close marks it as complete.
    if (n == 0) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      while (start < conn->data.size()) {
        auto end = conn->data.find('\0', start);
        if (end == std::string::npos) end = conn->data.size();
        parts.push_back(conn->data.substr(start, end - start));
        start = end + 1;
      }
      HandOver hand;
      auto part = parts.begin();
      // The mark, "id", "/home" and "app" make four parts: startup id "id", folder "/home",
      // arguments {"app"}. An empty startup id still makes a part of its own, so the rest doesn't
      // shift. Without the mark the first part is taken as the folder.
      if (part != parts.end() && *part == kMessageMark && parts.size() >= 3) {
        hand.startup_id = std::move(part[1]);
        part += 2;
      }
      if (part != parts.end()) hand.cwd = std::move(*part++);
      hand.argv.assign(std::make_move_iterator(part), std::make_move_iterator(parts.end()));
      ::close(fd);
      // The handler is copied and the connection freed before the call, so nothing of either the
      // connection or its owner is used once the handler runs.
      auto handler = conn->owner->on_other_start_;
      delete conn;
      if (handler) handler(std::move(hand));
      return G_SOURCE_REMOVE;
    }
    // A read error: the partial message is dropped and the handler isn't called.
    break;
  }
  ::close(fd);
  delete conn;
  return G_SOURCE_REMOVE;
}

// Success means that the whole message was given to the kernel, not that the instance has acted on
// it.
Status hand_over(const std::filesystem::path& dir, std::string_view name, const HandOver& hand) {
  auto path = socket_file(dir, name);
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  // Each '\0' is added as a char. The string literal "\0" would add nothing, as it counts as
  // empty.
  std::string message = std::string(kMessageMark) + '\0' + hand.startup_id + '\0' + hand.cwd + '\0';
  for (const auto& a : hand.argv) message += a + '\0';

  // The instance may hold the lock but not listen yet: it binds right after locking.
  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    // Each attempt gets a new socket, since POSIX leaves a socket's state open after a failed
    // connect. It is a blocking one, so send waits when the buffer is full.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("cannot create a socket: {}", errno_text()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      // Checked before the first byte goes out, so the arguments and folder reach only a process
      // of this user.
      if (!peer_is_this_user(fd)) {
        ::close(fd);
        return fail(fmt::format("{} belongs to another user", path.string()));
      }
      std::size_t sent = 0;
      while (sent < message.size()) {
        // send may take only part of the message, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error; without it SIGPIPE would end this process by default.
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          std::string err = errno_text();
          ::close(fd);
          return fail(fmt::format("cannot hand over to the running instance: {}", err));
        }
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
      return {};
    }
    std::string err = errno_text();
    ::close(fd);
    // Tested after the attempt, so at least one connect is made. Any connect error is retried
    // until then, a missing socket file included.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("cannot reach the running instance at {}: {}", path.string(), err));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::unique_ptr<SingleInstance>> take_or_hand_over(const std::filesystem::path& dir, std::string_view name,
                                                          OtherStartHandler on_other_start, const HandOver& hand) {
  // An instance that is ending closes its socket before it lets go of the lock, so a start that
  // finds the lock held and nobody answering tries the lock again before it gives up.
  constexpr int kRounds = 3;
  Status handed = fail("not tried");
  for (int round = 0; round < kRounds; ++round) {
    auto taken = SingleInstance::take(dir, name, on_other_start);
    // Returns an error as well as a guard; only null, the lock held elsewhere, goes on to the
    // hand-over. The handler is passed by copy because a later round may need it again.
    if (!taken || *taken) return taken;
    handed = hand_over(dir, name, hand);
    if (handed) return std::unique_ptr<SingleInstance>();
  }
  // Reports the last round's failure. With an instance that never listens this comes after about
  // six seconds, three rounds of two.
  return fail(handed.error());
}

// True when this process is now the instance, false when the running one was given this start.
bool acquire_single_instance(GtkShellApp& app, const std::string& identifier) {
  auto dir = private_runtime_dir(identifier);
  if (!dir) panic("error while running application: single instance: " + dir.error());
  GtkShellApp* handle = &app;
  std::error_code ec;
  // With the error code a deleted working folder doesn't throw; an empty path is handed over
  // instead.
  auto cwd = std::filesystem::current_path(ec);
  // The handler keeps a plain pointer to the app, which must therefore outlive the guard.
  auto taken = take_or_hand_over(*dir, identifier,
                                 [handle](HandOver hand) { handle->on_other_start(std::move(hand)); },
                                 {own_argv(), cwd.string(), UserAction::startup_id_of_this_start()});
  if (!taken) {
    // Neither the instance nor handed over: say so, rather than end as if the start had been served.
    std::fprintf(stderr, "veyrola: another instance holds the single-instance lock but did not take this start: %s\n",
                 taken.error().c_str());
    std::fflush(stderr);
    // Ends at once, without static destructors or exit handlers. It doesn't promise to flush stdio
    // either, hence the fflush before it.
    std::_Exit(1);
  }
  if (!*taken) return false;
  g_instance = std::move(*taken);
  return true;
}

// Runs the destructor, so that another process can take the lock while this one is still ending.
// Does nothing when no guard is held.
void release_single_instance() { g_instance.reset(); }

}  // namespace veyrola::shell::gtk
