/*
 * Replaces a file's content by way of a temporary file, and moves a file aside under a free name.
 * A replacement creates the temporary file, appends the bytes and commits, stopping at the first
 * failure; dropping the TempFile then cleans up. Its descriptor and path record what is left to
 * clean: each is emptied once its resource is gone, so discarding works at any stage and may be
 * repeated.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace veyrola::files {
namespace {

// A bare file name has an empty parent path, which open() would refuse when commit() flushes the
// folder.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::unexpected<std::string> step_failed(std::string_view step, int error) {
  return fail(fmt::format("{} failed: {}", step, std::strerror(error)));
}

}  // namespace

Result<std::unique_ptr<TempFile>> TempFile::beside(const std::filesystem::path& target) {
  if (target.empty() || !target.has_filename()) return fail("the file's location is unknown");
  std::unique_ptr<TempFile> file(new TempFile(target));
  // The same folder keeps both names on one file system, which rename needs. mkostemp overwrites
  // the six X in this string, so path_ then holds the real name.
  file->path_ = (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the name with O_EXCL: a file or link already there is never opened.
  file->fd_ = ::mkostemp(file->path_.data(), O_CLOEXEC);
  if (file->fd_ < 0) {
    const int e = errno;
    // Nothing was created, so discard() must find no name to unlink.
    file->path_.clear();
    return step_failed("creating a temporary file", e);
  }
  return file;
}

Status TempFile::append(std::string_view bytes) {
  // write may take fewer bytes than offered; `done` moves on by what was taken.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return step_failed("writing", errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status TempFile::commit(mode_t mode) {
  // mkostemp creates the file for its owner alone; fchmod then sets the mode exactly, without the
  // umask.
  if (::fchmod(fd_, mode) != 0) return step_failed("setting permissions", errno);
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (::fsync(fd_) != 0) return step_failed("flushing to disk", errno);
  // fd_ is given up before the result is known: a descriptor must not be closed twice, even when
  // close reports an error.
  if (::close(std::exchange(fd_, -1)) != 0) return step_failed("closing", errno);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return step_failed("replacing the file", errno);
  // The temporary name no longer exists. Until here path_ stays set, so a failed step still gets
  // its file removed.
  path_.clear();
  if (int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, std::string()).c_str());
}

Status replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto file = TempFile::beside(target);
  if (!file) return fail(file.error());
  if (auto written = (*file)->append(bytes); !written) return written;
  return (*file)->commit(mode);
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  for (int n = 0; n < 10; ++n) {
    std::filesystem::path aside = path.string() + (n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n));
    // The flag makes the check for a free name and the move one step. With "x.bad" taken, the next
    // round tries "x.bad.1".
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) return std::filesystem::path();  // gone meanwhile: nothing to keep
      return fail(fmt::format("failed to move {} aside as {}: {}", path.string(), aside.string(), std::strerror(errno)));
    }
    return aside;
  }
  return fail(fmt::format("failed to move {} aside: ten earlier copies are in the way", path.string()));
}

}  // namespace veyrola::files
