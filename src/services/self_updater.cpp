/*
 * Checks a manifest for a newer version, then downloads, verifies and installs its package over
 * the running executable. Both network steps go through the asynchronous HTTP client and report
 * through callbacks. An install first settles whatever needs no transfer: whether the executable
 * can be replaced, the key, the signature and the release it names. Package pieces then go to a
 * temporary file and a running hash in one shared Download, and the rename happens only once the
 * size and signature agree. Failures after that file exists discard it before they are reported.
 */
#include "services/self_updater.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/url.hpp"

namespace veyrola::updater {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kManifestTimeout = 30s;
// A whole package download; a crawl is caught much earlier by the speed floor.
constexpr std::chrono::milliseconds kDownloadTimeout = 1h;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// Accepts what libcurl can parse, then narrows it to http and https, since libcurl may know other
// schemes such as ftp. If the scheme cannot be read, `raw` stays null and the URL is refused too.
Status check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  char* raw = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
  std::unique_ptr<char, CurlCharDeleter> scheme(raw);
  if (!scheme || (std::strcmp(scheme.get(), "https") != 0 && std::strcmp(scheme.get(), "http") != 0))
    return fail(fmt::format("unsupported URL scheme in `{}`", url::without_credentials(url)));
  return {};
}

// Redirect answers such as 302 count as failures here, like 4xx and 5xx.
bool success(long status) { return status >= 200 && status < 300; }

// `where` completes the error text, as in "the update manifest's top level has no `version` text".
// A missing key and a value of another type give the same error.
Result<std::string> text_field(const Json& object, std::string_view key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return fail(fmt::format("the update manifest's {} has no `{}` text", where, key));
  return it->get<std::string>();
}

// Error texts of the package file say whose file it is.
std::string install_failure(const std::filesystem::path& executable, std::string_view why) {
  return fmt::format("cannot install the update at {}: {}", executable.string(), why);
}

// The new executable as it arrives: a temporary file beside the installed one (so that the final
// rename stays on one file system), removed unless it is installed.
Result<std::unique_ptr<files::TempFile>> package_file(const std::filesystem::path& executable) {
  // A path ending in a slash, such as "/opt/app/", has no file name and is refused, because there
  // would be no file to put the temporary one beside.
  if (executable.empty() || !executable.has_filename()) return fail("the installed executable's location is unknown");
  auto file = files::TempFile::beside(executable);
  if (!file) return fail(install_failure(executable, file.error()));
  return file;
}

// The dpkg package (this program's own name) whose file list names `file`, if any.
std::optional<std::string> listing_package(const std::filesystem::path& database, const std::filesystem::path& file) {
  std::error_code ec;
  // With the error code given, a folder that is absent or cannot be opened yields an empty range.
  // A system without this package database therefore reports no owner instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(database, ec)) {
    const std::string name = entry.path().filename().string();
    // The list is called "veyrola.list", or "veyrola:amd64.list" when the name carries an
    // architecture. Other packages are skipped without reading their lists.
    if (name != "veyrola.list" && !(name.starts_with("veyrola:") && name.ends_with(".list"))) continue;
    auto text = descriptors::read_file(entry.path(), 16 << 20);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      // The whole line must equal the path, so a longer path that merely starts with it does not
      // match. Cutting the five characters of ".list" turns "veyrola:amd64.list" into
      // "veyrola:amd64".
      if (rest.substr(0, end) == file.string()) return name.substr(0, name.size() - 5);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

// Folders whose files only the system's package manager installs and updates.
bool in_system_folder(const std::filesystem::path& file) {
  const std::string path = file.string();
  // Has to come before the loop, where the "/usr/" prefix would match this folder as well.
  if (path.starts_with("/usr/local/")) return false;  // the administrator's own, not a package's
  for (std::string_view prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/snap/"})
    if (path.starts_with(prefix)) return true;
  return false;
}

// Immutable or append-only: neither the file nor a folder so marked lets a rename replace it.
std::optional<std::string_view> locked_by_flags(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting if the path is a FIFO, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. A path that cannot be opened counts as unmarked, leaving
  // any real obstacle to show up at the rename.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  int flags = 0;
  const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;  // file systems without flags have none
  ::close(fd);
  if (known && (flags & FS_IMMUTABLE_FL)) return "immutable";
  if (known && (flags & FS_APPEND_FL)) return "append-only";
  return std::nullopt;
}

// Gives the package the installed file's permissions (and execute) and renames it over the
// installed file: a reader sees the old file or the whole new one, never a part.
Status install_package(files::TempFile& file, const std::filesystem::path& executable) {
  mode_t mode = 0755;
  // The set-id and sticky bits are kept along with the permissions, and execute is added for
  // everyone: 0640 becomes 0751. Without an installed file to copy from, the mode stays 0755.
  if (struct stat st{}; ::stat(executable.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  if (auto installed = file.commit(mode); !installed) return fail(install_failure(executable, installed.error()));
  return {};
}

}  // namespace

// The text that a release's trusted comment must equal, for example "veyrola 1.4.0 linux-x86_64".
// Naming version and platform ties a signature to one release, so the signed package of an older
// version or another CPU cannot stand in for it. Changing the format makes signatures with the old
// text fail.
std::string release_comment(std::string_view version) { return fmt::format("veyrola {} {}", version, platform_key()); }

Status check_release_comment(const minisign::PublicKey& key, const minisign::Signature& signature,
                             std::string_view version) {
  // The signature comes first, so that the comparison below judges a comment known to come from
  // the key's holder. It needs no package bytes, which lets the check run before the download.
  if (auto genuine = minisign::verify_trusted_comment(key, signature); !genuine) return genuine;
  const std::string expected = release_comment(version);
  if (signature.trusted_comment != expected) {
    // Only the error text is shortened; the comparison above used the full comment.
    constexpr std::size_t kShown = 120;
    std::string shown = signature.trusted_comment.substr(0, kShown);
    if (signature.trusted_comment.size() > kShown) shown += "…";
    return fail(fmt::format("signature rejected: the package is signed as \"{}\", not as \"{}\"", shown, expected));
  }
  return {};
}

// Chosen when the program is compiled, not from the machine it runs on. The same text looks up the
// manifest entry and forms the expected trusted comment, so the publishing side must use these
// exact spellings in both. An unlisted CPU stops the build.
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

// No value means the size is unknown, and the download then goes on without a total. Blanks around
// the number are allowed, but the rest must be digits that fit 64 bits: " 1200 " gives 1200, while
// "-5", "12, 12" and an overflowing number give none.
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

// Looks for reasons why a rename over the executable would fail or would interfere with a package
// manager, without changing anything on disk. The path rules come first, then the package lists,
// then the folder's permissions and flags; the first obstacle found becomes the error.
Status Updater::can_replace() const {
  const auto& executable = options_.executable;
  if (executable.empty() || !executable.has_filename()) return fail("the installed executable's location is unknown");
  if (in_system_folder(executable))
    return fail(fmt::format("{} is in a system folder that the package manager keeps", executable.string()));
  if (auto package = listing_package(options_.package_database, executable))
    return fail(fmt::format("{} belongs to the installed package {}", executable.string(), *package));
  // A bare name such as "veyrola" has an empty parent path, which stands for the current folder.
  const auto folder = executable.has_parent_path() ? executable.parent_path() : std::filesystem::path(".");
  int error = 0;
  // Replacing a file by rename needs write and search permission on its folder, not on the file
  // itself. AT_EACCESS asks for the effective user, the one the rename will run as.
  if (struct stat st {}; ::stat(folder.c_str(), &st) != 0) error = errno;
  else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
  else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) error = errno;
  if (error != 0) return fail(fmt::format("the folder {} cannot be written: {}", folder.string(), std::strerror(error)));
  // Both are checked because a mark on either one blocks the rename, even where the permissions
  // allow it.
  for (const auto& path : {executable, folder})
    if (auto flag = locked_by_flags(path)) return fail(fmt::format("{} is {}", path.string(), *flag));
  return {};
}

// The manifest URL is checked before an Updater is made, so a malformed setting shows up here and
// not at the first check.
Result<Updater> Updater::build(shell::App& app, UpdaterOptions options) {
  if (auto ok = check_url(options.manifest_url); !ok) return std::unexpected(ok.error());
  return Updater(app, std::move(options));
}

namespace {

// Has three outcomes: an error, an empty optional when nothing newer is offered, or the filled
// update. The platform entry is validated before the versions are compared, so a broken manifest
// is reported even to a program that is up to date.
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
  // A null `notes` counts as absent, but any other non-text value is an error.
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
  // Equal and older versions both mean no update: when 1.2.0 is running, neither 1.2.0 nor 1.1.9
  // is offered.
  if (semver::compare(*offered, *running) <= 0) return std::optional<app::PendingUpdate>{};

  app::PendingUpdate update;
  // Keeps the manifest's own spelling, because check_release_comment later compares it as text
  // with the signed comment.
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
  std::filesystem::path executable;
  std::unique_ptr<files::TempFile> file;
  minisign::Prehash hash;
  std::uint64_t limit = 0;
  long status = 0;
  // Stays empty when the answer has no usable Content-Length; the size limit then rests on
  // `received` alone.
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::optional<std::string> refused;  // why the download was stopped from this side

  // Takes one piece, or returns false to abort the transfer. The limits are tested before the
  // write, so the file cannot grow past them, and the hash and count advance only after a
  // successful append, which keeps all three in step. With a limit of 100 and 90 received, a piece
  // of 10 is taken and one of 11 refused.
  bool take(std::string_view piece) {
    // An announced size over the limit is refused at the first piece, before anything is written.
    if (total && *total > limit)
      return refuse(fmt::format("update download failed: the package is {} bytes, more than the {} an update may have",
                                *total, limit));
    if (received + piece.size() > limit)
      return refuse(fmt::format("update download failed: the package is larger than the {} bytes an update may have", limit));
    if (auto written = file->append(piece); !written) return refuse(install_failure(executable, written.error()));
    hash.update(piece);
    received += piece.size();
    return true;
  }
  // Returns false so that `take` can record the reason and stop in one statement. The completion
  // reads `refused` later.
  bool refuse(std::string why) {
    refused = std::move(why);
    return false;
  }
};

}  // namespace

// The callback holds its own copy of the options, so the answer can be read even if this Updater
// is gone by then.
void Updater::check(Done<std::optional<app::PendingUpdate>> done) const {
  http::send_async(app_->runtime(),
                   {.url = options_.manifest_url, .headers = {{"Accept", "application/json"}}, .timeout = kManifestTimeout},
                   [options = options_, done = std::move(done)](Result<http::Response> response) {
                     done(read_manifest(options, std::move(response)));
                   });
}

// Failures before the transfer starts call `done` directly on the caller's thread; later outcomes
// reach it from the worker pool. `on_piece` runs on the event loop and must be quick. Apart from
// the application, the callbacks use copies or shared state, not this Updater.
void Updater::download_and_install(const app::PendingUpdate& update, PieceCallback on_piece,
                                   FinishedCallback on_finished, Done<void> done) const {
  // An install that cannot be replaced here fails before anything is fetched.
  if (auto replaceable = can_replace(); !replaceable)
    return done(fail(install_failure(options_.executable, replaceable.error())));
  // The key and the signature are read before the download, so a broken one costs no transfer.
  auto key_file = minisign::decode_base64(options_.pubkey);
  if (!key_file) return done(fail("invalid updater public key: " + key_file.error()));
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return done(std::unexpected(key.error()));
  auto signature_file = minisign::decode_base64(update.signature);
  if (!signature_file) return done(fail("invalid signature: " + signature_file.error()));
  auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return done(std::unexpected(signature.error()));
  // Uses the version the manifest offered, so a signature made for another release ends the
  // install before any transfer.
  if (auto named = check_release_comment(*key, *signature, update.version); !named) return done(std::unexpected(named.error()));

  // The package is written beside the executable as it arrives: a folder that cannot take it fails
  // here, before anything is downloaded.
  auto file = package_file(options_.executable);
  if (!file) return done(std::unexpected(file.error()));
  // Shared because the head, piece and completion callbacks all use it, and std::function needs
  // callables that can be copied, which a captured unique_ptr would prevent.
  auto download = std::make_shared<Download>();
  download->executable = options_.executable;
  download->file = std::move(*file);
  download->limit = options_.max_package_bytes;

  http::Request request{.url = update.download_url, .timeout = kDownloadTimeout};
  request.low_speed = http::Request::LowSpeed{kMinDownloadBytesPerSecond, options_.stall_timeout};
  // The client calls this before the first body piece, so the piece callback can rely on `status`
  // and `total`.
  request.on_head = [download](const http::Response& head) {
    download->status = head.status;
    download->total = parse_content_length(head.header("Content-Length"));
  };
  request.on_body_piece = [download, on_piece = std::move(on_piece)](std::string_view piece) {
    // An error answer is named by its status alone; its body (which may hold a session cookie
    // or anything else) is not read.
    if (!success(download->status)) return false;
    if (!download->take(piece)) return false;
    // Progress counts only pieces that were written and hashed. It passes the size of this piece,
    // not the running sum, so the receiver has to add them up.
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
    // Tested first because stopping from this side also looks like an aborted transfer, whose
    // general error would hide the real reason.
    if (download->refused) return failed(*download->refused);
    if (!response) return failed(response.error());
    if (!success(response->status))
      return failed(fmt::format("update download failed: HTTP {}", response->status_text()));
    if (response->body_error) return failed(fmt::format("update download failed: {}", *response->body_error));
    // Catches a body whose length differs from the announced one, such as 900 of 1000 bytes, with
    // a clearer message than the signature mismatch it would otherwise cause.
    if (download->total && *download->total != download->received)
      return failed(fmt::format("update download failed: received {} of {} bytes", download->received, *download->total));
    // Reports the end of the transfer, not of the install: verification or the rename can still
    // fail and reach `done` as an error.
    on_finished();

    // Must stay ahead of the rename, so that an unverified package does not replace the
    // executable. The hash was built from the same pieces that went to the file, so nothing is
    // read back.
    if (auto verified = minisign::verify(key, signature, download->hash); !verified) return failed(verified.error());
    if (auto installed = install_package(*download->file, download->executable); !installed)
      return failed(installed.error());
    // The page promises that the program reopens: start the new executable in place of this one.
    app->restart();
    done({});
  };
  http::send_async(app_->runtime(), std::move(request), std::move(finished));
}

// Installs bytes already in memory through the same temporary file and rename as a download.
// Neither can_replace nor a signature check runs here, so a caller that needs them must do them
// first.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  auto file = package_file(target);
  if (!file) return fail(file.error());
  if (auto written = (*file)->append(bytes); !written) return fail(install_failure(target, written.error()));
  return install_package(**file, target);
}

}  // namespace veyrola::updater
