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
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/log.hpp"

namespace veyrola::shell {
namespace {

// Writes the whole file through a temporary file of a unique name, fsync and rename, so a crash
// leaves either the old or the new content, never a torn file, and a link planted beside it is
// never written through.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("failed to create {}: {}", path.parent_path().string(), ec.message()));
  if (auto written = files::replace(path, text, 0600); !written)
    return fail(fmt::format("failed to write {}: {}", path.string(), written.error()));
  return {};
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
      auto aside = files::set_aside(path_);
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
