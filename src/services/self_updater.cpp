#include "services/self_updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/http.hpp"
#include "services/minisign.hpp"
#include "services/semver.hpp"
#include "shell/app.hpp"
#include "support/json_read.hpp"

namespace veyrola::updater {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kManifestTimeout = 30s;
// A whole package download; a crawl is caught much earlier by the speed floor.
constexpr std::chrono::milliseconds kDownloadTimeout = 1h;
// What an error answer of the package server may add to the error text (and so to the log line).
constexpr std::size_t kMaxErrorBody = 1024;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};

Status check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  char* raw = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
  std::unique_ptr<char, CurlCharDeleter> scheme(raw);
  if (!scheme || (std::strcmp(scheme.get(), "https") != 0 && std::strcmp(scheme.get(), "http") != 0))
    return fail(fmt::format("unsupported URL scheme in `{}`", url));
  return {};
}

bool success(long status) { return status >= 200 && status < 300; }

Result<std::string> text_field(const Json& object, std::string_view key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return fail(fmt::format("the update manifest's {} has no `{}` text", where, key));
  return it->get<std::string>();
}

std::string errno_text(int error) { return std::strerror(error); }

// The new executable as it arrives: a temporary file beside the installed one (so that the final
// rename stays on one file system), written piece by piece and removed unless it is installed.
class PackageFile {
 public:
  static Result<std::unique_ptr<PackageFile>> create(const std::filesystem::path& target) {
    if (target.empty() || !target.has_filename()) return fail("the installed executable's location is unknown");
    std::unique_ptr<PackageFile> file(new PackageFile(target));
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    file->path_ = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    file->fd_ = ::mkostemp(file->path_.data(), O_CLOEXEC);
    if (file->fd_ < 0) {
      int e = errno;
      file->path_.clear();
      return fail(file->failure("creating a temporary file", e));
    }
    return file;
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile() { discard(); }

  Status append(std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(failure("writing", errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Gives it the installed file's permissions (and execute), flushes it and renames it over the
  // installed file: a reader sees the old file or the whole new one, never a part.
  Status install() {
    mode_t mode = 0755;
    if (struct stat st{}; ::stat(target_.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
    if (::fchmod(fd_, mode) != 0) return fail(failure("setting permissions", errno));
    if (::fsync(fd_) != 0) return fail(failure("flushing to disk", errno));
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(failure("closing", errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(failure("replacing the executable", errno));
    path_.clear();
    // Make the rename itself durable.
    const auto folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(std::exchange(path_, std::string()).c_str());
  }

 private:
  explicit PackageFile(std::filesystem::path target) : target_(std::move(target)) {}
  std::string failure(std::string_view what, int error) const {
    return fmt::format("cannot install the update at {}: {} failed: {}", target_.string(), what, errno_text(error));
  }

  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "unknown CPU: add its manifest platform key"
#endif
}

std::optional<std::uint64_t> parse_content_length(std::optional<std::string> header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::uint64_t n = 0;
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

Result<Updater> Updater::build(shell::App& app, UpdaterOptions options) {
  if (auto ok = check_url(options.manifest_url); !ok) return std::unexpected(ok.error());
  return Updater(app, std::move(options));
}

namespace {

Result<std::optional<app::PendingUpdate>> read_manifest(const UpdaterOptions& options, Result<http::Response> response) {
  if (!response) return std::unexpected(response.error());
  if (!success(response->status))
    return fail(fmt::format("update manifest request failed: HTTP {}", response->status_text()));
  if (response->body_error) return fail(fmt::format("update manifest request failed: {}", *response->body_error));

  auto parsed = json_read::parse(response->body);
  if (!parsed) return fail(fmt::format("the update manifest is not valid JSON: {}", parsed.error()));
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  auto version_text = text_field(manifest, "version", "top level");
  if (!version_text) return std::unexpected(version_text.error());
  auto offered = semver::parse(*version_text);
  if (!offered) return fail("the update manifest's version: " + offered.error());
  std::optional<std::string> notes;
  if (auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) {
    if (!it->is_string()) return fail("the update manifest's `notes` is not a text");
    notes = it->get<std::string>();
  }
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no `platforms` object");
  auto entry = platforms->find(platform_key());
  if (entry == platforms->end() || !entry->is_object())
    return fail(fmt::format("the update manifest has no entry for the platform `{}`", platform_key()));
  auto where = fmt::format("`{}` entry", platform_key());
  auto url = text_field(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  if (auto ok = check_url(*url); !ok) return fail(fmt::format("the update manifest's package URL: {}", ok.error()));
  auto signature = text_field(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());

  auto running = semver::parse(options.current_version);
  if (!running) return fail("the running version: " + running.error());
  if (semver::compare(*offered, *running) <= 0) return std::optional<app::PendingUpdate>{};

  app::PendingUpdate update;
  update.version = *version_text;
  update.current_version = options.current_version;
  update.notes = std::move(notes);
  update.download_url = std::move(*url);
  update.signature = std::move(*signature);
  update.raw = *entry;
  return std::optional<app::PendingUpdate>{std::move(update)};
}

// What arrives of one package download; filled on the event loop, read once the transfer ends.
// The package goes straight to its file and its hash; memory holds one piece at a time.
struct Download {
  std::unique_ptr<PackageFile> file;
  minisign::Prehash hash;
  std::uint64_t limit = 0;
  long status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::string error_body;
  std::optional<std::string> refused;  // why the download was stopped from this side

  bool take(std::string_view piece) {
    if (total && *total > limit)
      return refuse(fmt::format("update download failed: the package is {} bytes, more than the {} an update may have",
                                *total, limit));
    if (received + piece.size() > limit)
      return refuse(fmt::format("update download failed: the package is larger than the {} bytes an update may have", limit));
    if (auto written = file->append(piece); !written) return refuse(written.error());
    hash.update(piece);
    received += piece.size();
    return true;
  }
  bool refuse(std::string why) {
    refused = std::move(why);
    return false;
  }
};

}  // namespace

void Updater::check(Done<std::optional<app::PendingUpdate>> done) const {
  http::send_async(app_->runtime(),
                   {.url = options_.manifest_url, .headers = {{"Accept", "application/json"}}, .timeout = kManifestTimeout},
                   [options = options_, done = std::move(done)](Result<http::Response> response) {
                     done(read_manifest(options, std::move(response)));
                   });
}

void Updater::download_and_install(const app::PendingUpdate& update, PieceCallback on_piece,
                                   FinishedCallback on_finished, Done<void> done) const {
  // The key and the signature are read before the download, so a broken one costs no transfer.
  auto key_file = minisign::decode_base64(options_.pubkey);
  if (!key_file) return done(fail("invalid updater public key: " + key_file.error()));
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return done(std::unexpected(key.error()));
  auto signature_file = minisign::decode_base64(update.signature);
  if (!signature_file) return done(fail("invalid signature: " + signature_file.error()));
  auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return done(std::unexpected(signature.error()));

  // The package is written beside the executable as it arrives: a folder that cannot take it fails
  // here, before anything is downloaded.
  auto file = PackageFile::create(options_.executable);
  if (!file) return done(std::unexpected(file.error()));
  auto download = std::make_shared<Download>();
  download->file = std::move(*file);
  download->limit = options_.max_package_bytes;

  http::Request request{.url = update.download_url, .timeout = kDownloadTimeout};
  request.low_speed = http::Request::LowSpeed{kMinDownloadBytesPerSecond, options_.stall_timeout};
  request.on_head = [download](const http::Response& head) {
    download->status = head.status;
    download->total = parse_content_length(head.header("Content-Length"));
  };
  request.on_body_piece = [download, on_piece = std::move(on_piece)](std::string_view piece) {
    if (!success(download->status)) {
      auto room = kMaxErrorBody - std::min(kMaxErrorBody, download->error_body.size());
      download->error_body.append(piece.substr(0, room));
      return true;
    }
    if (!download->take(piece)) return false;
    on_piece(piece.size(), download->total);
    return true;
  };
  auto finished = [app = app_, key = *key, signature = *signature, download, on_finished = std::move(on_finished),
                   done = std::move(done)](Result<http::Response> response) {
    // The temporary file goes before anyone hears of a failure.
    auto failed = [&](std::string error) {
      download->file->discard();
      done(fail(std::move(error)));
    };
    if (download->refused) return failed(*download->refused);
    if (!response) return failed(response.error());
    if (!success(response->status))
      return failed(fmt::format("update download failed: HTTP {}: {}", response->status_text(), download->error_body));
    if (response->body_error) return failed(fmt::format("update download failed: {}", *response->body_error));
    if (download->total && *download->total != download->received)
      return failed(fmt::format("update download failed: received {} of {} bytes", download->received, *download->total));
    on_finished();

    if (auto verified = minisign::verify(key, signature, download->hash); !verified) return failed(verified.error());
    if (auto installed = download->file->install(); !installed) return failed(installed.error());
    // The page promises that the program reopens: start the new executable in place of this one.
    app->restart();
    done({});
  };
  http::send_async(app_->runtime(), std::move(request), std::move(finished));
}

Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  auto file = PackageFile::create(target);
  if (!file) return fail(file.error());
  if (auto written = (*file)->append(bytes); !written) return written;
  return (*file)->install();
}

}  // namespace veyrola::updater
