#include "shell/json_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "support/descriptors.hpp"
#include "support/json_read.hpp"
#include "support/log.hpp"

namespace veyrola::shell {
namespace {

// Writes the whole file through a temporary file, fsync and rename, so a crash leaves either the
// old or the new content, never a torn file.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("failed to create {}: {}", path.parent_path().string(), ec.message()));
  std::string tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(err)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(err)));
  }
  return {};
}

// Moves a file that could not be read out of the way of the next save, to the first free name of
// "{file}.bad", "{file}.bad.1" … "{file}.bad.9". Fails rather than overwrite an earlier copy.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  for (int n = 0; n < 10; ++n) {
    std::filesystem::path aside = path.string() + (n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n));
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) return std::filesystem::path();  // gone meanwhile: nothing to keep
      return fail(fmt::format("failed to keep the unreadable {} as {}: {}", path.string(), aside.string(),
                              std::strerror(errno)));
    }
    return aside;
  }
  return fail(fmt::format("failed to keep the unreadable {}: ten earlier copies are in the way", path.string()));
}

class JsonFileStore final : public Store {
 public:
  explicit JsonFileStore(std::filesystem::path path) : path_(std::move(path)) {
    // A missing file opens as an empty store. One that cannot be read (not JSON, too large, too
    // deeply nested, not a file at all) opens as an empty store too, and the next save keeps it
    // beside the new one rather than replace it without a trace.
    auto text = descriptors::read_file(path_, json_read::kMaxTextBytes);
    if (!text) {
      if (!text.error().missing()) judged_unreadable(text.error().text);
      return;
    }
    auto parsed = json_read::parse(*text);
    if (!parsed) judged_unreadable(parsed.error());
    else if (!parsed->is_object()) judged_unreadable("not a JSON object");
    else content_ = std::move(*parsed);
  }

  std::optional<Json> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = content_.find(std::string(key));
    if (it == content_.end()) return std::nullopt;
    return *it;
  }
  void set(std::string_view key, Json value) override {
    std::lock_guard lock(mutex_);
    content_[std::string(key)] = std::move(value);
  }
  Status save() override {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = content_.dump(2);
    }
    // One writer at a time per file, across every store opened on it.
    std::lock_guard lock(file_mutex(path_));
    if (unreadable_ && still_on_disk()) {
      auto aside = set_aside(path_);
      if (!aside) return fail(aside.error());
      if (!aside->empty())
        log::warn(log::target::settings, "settings: {} could not be read ({}); kept it as {} before writing a new one",
                  path_.string(), *unreadable_, aside->string());
    }
    unreadable_.reset();
    return write_atomically(path_, text);
  }

 private:
  void judged_unreadable(std::string why) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return;
    unreadable_ = std::move(why);
    unreadable_id_ = {st.st_dev, st.st_ino};
  }
  // Whether the unreadable file is still the one there: another store may have saved since, and
  // every save puts a new file (a new inode) in place.
  bool still_on_disk() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && std::pair{st.st_dev, st.st_ino} == unreadable_id_;
  }

  static std::mutex& file_mutex(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& m = registry[path.string()];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
  }

  std::filesystem::path path_;
  std::optional<std::string> unreadable_;  // why the file on disk could not be read
  std::pair<dev_t, ino_t> unreadable_id_{};
  std::mutex mutex_;
  Json content_ = Json::object();
};

}  // namespace

Result<std::shared_ptr<Store>> open_json_store(const std::filesystem::path& dir, std::string_view file_name) {
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." || file_name == "..")
    return fail(fmt::format("invalid store name `{}`", file_name));
  return std::shared_ptr<Store>(std::make_shared<JsonFileStore>(dir / std::string(file_name)));
}

}  // namespace veyrola::shell
