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
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace veyrola::shell {
class App;
}

namespace veyrola::updater {

// This build's entry in the manifest's "platforms": "linux-" and the CPU ("linux-x86_64").
std::string_view platform_key();

// Called for each received piece of the package: its length and the announced total size.
using PieceCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

struct UpdaterOptions {
  std::string pubkey;           // base64 of a minisign public-key file
  std::string manifest_url;     // http(s)
  std::string current_version;  // a semantic version
  std::filesystem::path executable;  // the installed executable that an update replaces
  std::chrono::seconds stall_timeout{30};
};

class Updater {
 public:
  // Checks the manifest location; the error is the URL parser's text.
  static Result<Updater> build(shell::App& app, UpdaterOptions options);

  // The update record when the manifest offers a newer version than the running one; none when not.
  // The manifest is fetched on the run time's event loop; `done` answers on a worker.
  void check(Done<std::optional<app::PendingUpdate>> done) const;

  // Downloads the package, verifies its signature, replaces the executable and restarts the
  // process into the new one. `done` is called only when the shell's restart returns (or with the
  // failure's text; nothing is replaced then). `on_piece` runs on the event loop for each piece, so
  // it must be quick; `on_finished` and `done` run on a worker.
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
