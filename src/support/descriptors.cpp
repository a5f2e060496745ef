// Marking descriptors close-on-exec, and reading a file through one that is.
#include "support/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace veyrola::descriptors {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads the flags first so that others stay set. A negative answer means the descriptor is no
// longer open, and it is left alone.
void mark(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Closes read_file's descriptor on every way out; it is built only once open has succeeded.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

// Errors made from a text alone keep error 0, so a file that is too large or of the wrong kind
// never counts as missing.
bool ReadError::missing() const { return error == ENOENT || error == ENOTDIR; }

std::vector<int> inheritable() {
  std::vector<int> out;
  std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc/self/fd"));  // glibc opens it close-on-exec
  if (!dir) return out;
  // The listing shows the descriptor that reads it; it is left out because it closes when this
  // function returns.
  const int own = ::dirfd(dir.get());
  while (dirent* entry = ::readdir(dir.get())) {
    int fd = -1;
    std::string_view name = entry->d_name;
    // The names "." and ".." fail to parse as numbers and are skipped here as well.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(fd);
  }
  // readdir promises no order, and seal_new searches this list with binary_search, which needs it
  // ascending.
  std::sort(out.begin(), out.end());
  return out;
}

// `before` must be a list in ascending order, as inheritable() returns it.
void seal_new(const std::vector<int>& before) {
  for (int fd : inheritable())
    if (!std::binary_search(before.begin(), before.end(), fd)) mark(fd);
}

void seal_all() {
  // With this flag the call marks the range from 3 upward instead of closing it, so the
  // descriptors stay usable until the exec.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd : inheritable()) mark(fd);  // a kernel older than 5.11
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto failure = [&](int error) {
    return std::unexpected(ReadError{std::strerror(error), error});
  };
  // Non-blocking, so that a FIFO put in the file's place cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failure(errno);
  Closer closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks and the reading concern the same file
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{"not a regular file"});
  auto too_large = [&] { return std::unexpected(ReadError{fmt::format("larger than {} bytes", max_bytes)}); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it took any bytes; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();  // it grew while read
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace veyrola::descriptors
