#pragma once
// The self-updater: reads the release manifest, and downloads, verifies (minisign, with the
// built-in public key) and installs a newer version in place of the installed executable.
//
// Manifest (JSON):
//   {"version": "2.1.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/veyrola", "signature": "<base64 of the .minisig file>"}}}
// The package is the new executable itself. It replaces the installed one atomically (a temporary
// file in the same folder, flushed to disk, then renamed over it), and the process then restarts
// into it, so the new version is what runs a moment later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "services/minisign.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace veyrola::shell {
class App;
}

namespace veyrola::updater {

// This build's entry in the manifest's "platforms": "linux-" and the CPU ("linux-x86_64").
std::string_view platform_key();

// The trusted comment a release's signature carries, as scripts/sign-release writes it:
// "veyrola 2.1.0 linux-x86_64".
std::string release_comment(std::string_view version);
// A package is installed only as what its signed trusted comment names: the offered version for
// this platform. So a manifest cannot pass off an older signed release as the new one (rolling
// users back) or a build for another CPU. Checked before the package is fetched.
Status check_release_comment(const minisign::PublicKey& key, const minisign::Signature& signature,
                             std::string_view version);

// Called for each received piece of the package: its length and the announced total size.
using PieceCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

// The bounds of a package download. The package is written to a file beside the executable as it
// arrives, never held in memory, so the size bound is about the disk: today's executable is a few
// MiB (about 50 MiB with debugging symbols), and 256 MiB leaves it ample room to grow while a
// manifest that names something huge cannot fill the disk. A download that runs slower than
// 1 KiB/s for half a minute fails: a package of a few MiB then still arrives on the slowest
// connection that can carry it within the hour the download may take, and a server that has
// stalled, or sends a byte now and then to look alive, is given up within a minute.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;
inline constexpr long kMinDownloadBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kSlowDownloadWindow{30};

// Where dpkg lists the files of each installed package ("{package}.list").
inline constexpr std::string_view kPackageDatabase = "/var/lib/dpkg/info";

struct UpdaterOptions {
  std::string pubkey;           // base64 of a minisign public-key file
  std::string manifest_url;     // http(s)
  std::string current_version;  // a semantic version
  std::filesystem::path executable;  // the installed executable that an update replaces
  std::chrono::seconds stall_timeout = kSlowDownloadWindow;  // how long a download may run below the floor
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::filesystem::path package_database{kPackageDatabase};
};

class Updater {
 public:
  // Checks the manifest location; the error is the URL parser's text.
  static Result<Updater> build(shell::App& app, UpdaterOptions options);

  // Whether an update can replace the installed executable where it is; the error says why not
  // (a system-wide install that the package manager keeps, a folder this user cannot write, an
  // immutable or append-only file or folder). Such an install is offered no download.
  Status can_replace() const;

  // The update record when the manifest offers a newer version than the running one; none when not.
  // The manifest is fetched on the run time's event loop; `done` answers on a worker.
  void check(Done<std::optional<app::PendingUpdate>> done) const;

  // Downloads the package into a temporary file beside the executable (a package over the size
  // bound, or slower than the speed floor, fails the download), verifies its signature, renames it
  // over the executable and restarts the process into the new one. `done` is called only when the
  // shell's restart returns (or with the failure's text; nothing is replaced then, and no
  // temporary file is left). `on_piece` runs on the event loop for each piece, so it must be
  // quick; `on_finished` and `done` run on a worker.
  void download_and_install(const app::PendingUpdate& update, PieceCallback on_piece, FinishedCallback on_finished,
                            Done<void> done) const;

 private:
  Updater(shell::App& app, UpdaterOptions options) : app_(&app), options_(std::move(options)) {}
  shell::App* app_;
  UpdaterOptions options_;
};

// Writes `bytes` next to `target` and renames it over `target`: a reader sees the old file or the
// whole new one, never a part. The new file is executable.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

// "Content-Length" as a number; none when absent or not a decimal number.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string> header);

}  // namespace veyrola::updater
