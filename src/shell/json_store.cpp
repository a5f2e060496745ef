#include "shell/json_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <fmt/format.h>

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

class JsonFileStore final : public Store {
 public:
  explicit JsonFileStore(std::filesystem::path path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable file opens as an empty store; the next save replaces it.
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) content_ = std::move(parsed);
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
    return write_atomically(path_, text);
  }

 private:
  static std::mutex& file_mutex(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& m = registry[path.string()];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
  }

  std::filesystem::path path_;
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
