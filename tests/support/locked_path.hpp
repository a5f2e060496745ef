#pragma once
// A file or folder that this process cannot change for the life of the object, for the root user
// too, who ignores permission bits: "read-only" takes away the write bits and, when running as
// root, marks it immutable as well; "immutable" only marks it (root only). Marking needs a file
// system that keeps the flag; where it cannot be set, `reason` says why and the test skips.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace veyrola::testing {

class LockedPath {
 public:
  enum class Kind { ReadOnly, Immutable };

  LockedPath(std::filesystem::path path, Kind kind) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      reason = "cannot stat " + path_.string();
      return;
    }
    mode_ = st.st_mode & 07777;
    if (kind == Kind::ReadOnly) {
      ::chmod(path_.c_str(), mode_ & ~mode_t{0222});
      chmoded_ = true;
      if (::geteuid() != 0) return;
    } else if (::geteuid() != 0) {
      reason = "only root can mark a file immutable";
      return;
    }
    if (!set_flag(true)) reason = "cannot mark " + path_.string() + " immutable: " + std::strerror(errno);
    else flagged_ = true;
  }
  ~LockedPath() {
    if (flagged_) set_flag(false);
    if (chmoded_) ::chmod(path_.c_str(), mode_);
  }
  LockedPath(const LockedPath&) = delete;
  LockedPath& operator=(const LockedPath&) = delete;

  std::string reason;  // empty when the path is locked

 private:
  bool set_flag(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
  }

  std::filesystem::path path_;
  mode_t mode_ = 0;
  bool chmoded_ = false;
  bool flagged_ = false;
};

}  // namespace veyrola::testing
