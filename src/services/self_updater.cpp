#include "services/self_updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/http.hpp"
#include "services/minisign.hpp"
#include "services/semver.hpp"
#include "shell/app.hpp"

namespace veyrola::updater {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kManifestTimeout = 30s;
// A whole package download; stalls are caught much earlier by the stall time-out.
constexpr std::chrono::milliseconds kDownloadTimeout = 1h;
constexpr std::size_t kMaxErrorBody = 64 * 1024;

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

// Removes the temporary file unless it was handed over.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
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

  Json manifest;
  try {
    manifest = Json::parse(response->body);
  } catch (const Json::parse_error& e) {
    return fail(fmt::format("the update manifest is not valid JSON: {}", e.what()));
  }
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
struct Download {
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string package;
  std::string error_body;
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

  auto download = std::make_shared<Download>();
  http::Request request{.url = update.download_url, .timeout = kDownloadTimeout};
  request.stall_timeout = options_.stall_timeout;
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
    download->package.append(piece);
    on_piece(piece.size(), download->total);
    return true;
  };
  auto finished = [app = app_, executable = options_.executable, key = *key, signature = *signature, download,
                   on_finished = std::move(on_finished), done = std::move(done)](Result<http::Response> response) {
    if (!response) return done(std::unexpected(response.error()));
    if (!success(response->status))
      return done(fail(fmt::format("update download failed: HTTP {}: {}", response->status_text(), download->error_body)));
    if (response->body_error) return done(fail(fmt::format("update download failed: {}", *response->body_error)));
    const std::string& package = download->package;
    if (download->total && *download->total != package.size())
      return done(fail(fmt::format("update download failed: received {} of {} bytes", package.size(), *download->total)));
    on_finished();

    if (auto verified = minisign::verify(key, signature, package); !verified) return done(verified);
    if (auto installed = replace_executable(executable, package); !installed) return done(installed);
    // The page promises that the program reopens: start the new executable in place of this one.
    app->restart();
    done({});
  };
  http::send_async(app_->runtime(), std::move(request), std::move(finished));
}

Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  if (target.empty() || !target.has_filename()) return fail("the installed executable's location is unknown");
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  auto failure = [&](std::string_view what, int error) {
    return fail(fmt::format("cannot install the update at {}: {} failed: {}", target.string(), what, errno_text(error)));
  };

  mode_t mode = 0755;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;

  TempFile temp;
  temp.path = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    int e = errno;
    temp.path.clear();
    return failure("creating a temporary file", e);
  }
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(temp.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("writing", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(temp.fd, mode) != 0) return failure("setting permissions", errno);
  if (::fsync(temp.fd) != 0) return failure("flushing to disk", errno);
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return failure("closing", errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return failure("replacing the executable", errno);
  temp.keep = true;
  // Make the rename itself durable.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace veyrola::updater
