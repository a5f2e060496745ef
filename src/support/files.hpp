#pragma once
// Writing the program's files without following a link that someone planted in their folders.
// New content goes to a temporary file of a unique name beside the target, created exclusively
// (so no file or link already there is opened), and is then renamed over the target: a reader
// sees the old file or the whole new one, never a part, and a link at the target's name is
// replaced, not written through. Descriptors are close-on-exec.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace veyrola::files {

// A temporary file beside `target`, named ".{target's name}.XXXXXX" with six random characters.
// Removed when dropped unless it was committed. Error texts name the step and the system's
// reason ("creating a temporary file failed: Permission denied"); callers add whose file it is.
class TempFile {
 public:
  static Result<std::unique_ptr<TempFile>> beside(const std::filesystem::path& target);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  Status append(std::string_view bytes);
  // Gives it `mode`, flushes it to disk and renames it over the target (then flushes the folder,
  // so the rename lasts too).
  Status commit(mode_t mode);
  // Closes and removes it; nothing happens to the target.
  void discard();
  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::filesystem::path target) : target_(std::move(target)) {}
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
};

// `bytes` as the whole new content of `target`, through a TempFile.
Status replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Moves `path` out of the way to the first free name of "{path}.bad", "{path}.bad.1" …
// "{path}.bad.9" (a link is moved as the link). Answers where it went; an empty path when it was
// gone meanwhile. Fails rather than overwrite an earlier copy.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

}  // namespace veyrola::files
