#include "support/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "support/files.hpp"

namespace veyrola::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

// The target travels as the logger's name; one logger per target shares the sinks.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
    std::string line = format_line(secs, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// A single log file with a size limit: when a record would take a non-empty file past the limit,
// the file is removed and begun anew; a file already at the limit is begun anew when opened. A
// record longer than the limit is still written whole. The file is held through a close-on-exec
// descriptor, so neither a web process nor the image an update starts holds it open. It is opened
// without following a link: whatever stands at its name that is not a plain file (a link planted
// to make the program append to another file, a folder, a FIFO) is moved aside, as an unreadable
// settings file is, and a new log begun, with a line that says so.
class SingleFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  SingleFileSink(std::filesystem::path path, std::size_t max_bytes) : path_(std::move(path)), max_(max_bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    open(O_APPEND);
    if (size_ >= max_) {
      std::filesystem::remove(path_, ec);
      open(O_TRUNC);
    }
  }
  ~SingleFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // What opening the file had to move out of the way, for the log once records can be written.
  std::vector<std::string> take_notes() {
    std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (size_ > 0 && size_ + buf.size() > max_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      open(O_TRUNC);
      // The facade cannot be called from here: what was moved aside goes straight to the file.
      for (const auto& note : std::exchange(notes_, {})) {
        auto line = format_line(std::time(nullptr), target::lib, Level::Warn, note) + "\n";
        write_all(line.data(), line.size());
        size_ += line.size();
      }
    }
    write_all(buf.data(), buf.size());
    size_ += buf.size();
  }
  void flush_() override {}  // every record is written through at once

 private:
  void open(int mode) {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    size_ = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | mode, 0644);
      struct stat st {};
      const bool plain = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
      if (plain) {
        size_ = static_cast<std::size_t>(st.st_size);
        return;
      }
      const int error = fd_ >= 0 ? 0 : errno;
      if (fd_ >= 0) ::close(std::exchange(fd_, -1));
      // A link (ELOOP), a folder (EISDIR), a FIFO without a reader (ENXIO) or with one: moved aside.
      if (error != 0 && error != ELOOP && error != EISDIR && error != ENXIO) return;
      auto aside = files::set_aside(path_);
      if (!aside) {
        notes_.push_back(fmt::format("log: {} is not a plain file and stays unused: {}", path_.string(), aside.error()));
        return;
      }
      if (!aside->empty())
        notes_.push_back(fmt::format("log: {} was not a plain file; moved it aside as {} and began a new log",
                                     path_.string(), aside->string()));
    }
  }
  void write_all(const char* data, std::size_t size) {
    while (fd_ >= 0 && size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk drops the record; the program goes on
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  std::filesystem::path path_;
  std::size_t max_;
  std::size_t size_ = 0;
  int fd_ = -1;
  std::vector<std::string> notes_;
};

struct Facade {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum min = spdlog::level::debug;
};

Facade& facade() {
  static Facade* f = new Facade();  // never destroyed: records may arrive while the process exits
  return *f;
}
std::atomic<bool> g_active{false};

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  auto& f = facade();
  for (auto& l : f.loggers)
    if (l->name() == target) return l;
  auto l = std::make_shared<spdlog::logger>(std::string(target), f.sinks.begin(), f.sinks.end());
  l->set_level(f.min);
  l->flush_on(spdlog::level::trace);
  f.loggers.push_back(l);
  return l;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

std::string format_line(long long unix_seconds, std::string_view target, Level level, std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

void init(const Config& config) {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  f.loggers.clear();
  f.sinks.clear();
  f.min = to_spdlog(config.min_level);
  std::shared_ptr<SingleFileSink> file;
  if (!config.file.empty()) {
    file = std::make_shared<SingleFileSink>(config.file, config.max_bytes);
    file->set_formatter(std::make_unique<LineFormatter>());
    f.sinks.push_back(file);
  }
  if (config.to_stdout) {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(std::make_unique<LineFormatter>());
    f.sinks.push_back(sink);
  }
  g_active.store(true);
  if (file) {
    for (const auto& note : file->take_notes()) logger_for(target::lib)->log(spdlog::level::warn, spdlog::string_view_t(note));
  }
}

bool active() { return g_active.load(std::memory_order_acquire); }

void flush() {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  for (auto& l : f.loggers) l->flush();
}

void shutdown() {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  g_active.store(false);
  f.loggers.clear();
  f.sinks.clear();
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!active()) return;
  std::shared_ptr<spdlog::logger> logger;
  {
    auto& f = facade();
    std::lock_guard lock(f.mutex);
    logger = logger_for(target);
  }
  logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace veyrola::log
