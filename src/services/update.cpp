#include "services/update.hpp"

#include <fmt/format.h>

#include "services/online_settings.hpp"
#include "services/self_updater.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace veyrola::services {
namespace {

constexpr std::string_view kLockPoisoned = "update lock poisoned";

// The built-in updater public key; empty when the build has none.
std::string updater_pubkey(shell::App& app) {
  const auto& plugins = app.context().plugins;
  if (auto it = plugins.find("updater"); it != plugins.end() && it->is_object()) {
    if (auto key = it->find("pubkey"); key != it->end() && key->is_string()) return key->get<std::string>();
  }
  return {};
}

// The self-updater for the running program, preloaded with the built-in updater configuration.
Result<updater::Updater> make_updater(shell::App& app, std::string manifest_url) {
  updater::UpdaterOptions options;
  options.pubkey = updater_pubkey(app);
  options.manifest_url = std::move(manifest_url);
  options.current_version = app.context().package.version;
  options.executable = app.paths().executable;
  const auto online = online_settings(app);
  options.stall_timeout = online.download_stall_timeout;
  options.max_package_bytes = online.download_size_limit;
  options.package_database = online.package_database;
  return updater::Updater::build(app, std::move(options));
}

// A failed update leaves its reason in the log: the page shows only that it failed.
Done<shell::Json> logging_failure(std::string_view operation, Done<shell::Json> done) {
  return [operation, done = std::move(done)](Result<shell::Json> answer) {
    if (!answer) log::error(log::target::updater, "{}: {}", operation, answer.error());
    done(std::move(answer));
  };
}

}  // namespace

bool updates_enabled(shell::App& app) { return !updater_pubkey(app).empty(); }

void warn_if_updates_disabled(shell::App& app) {
  if (!updates_enabled(app))
    log::warn(log::target::updater, "updater: this build has no updater public key — updates are switched off");
}

std::string manifest_location(shell::App& app) {
  auto online = online_settings(app);
  return fmt::format("{}/{}/veyrola/latest.json", online.update_base, online.service_host);
}

void check_for_update(shell::App& app, app::AppState& state, Done<shell::Json> answer) {
  auto done = logging_failure("check_for_update", std::move(answer));
  // Without a key no package could ever be verified: offer nothing rather than an update that
  // always fails.
  if (!updates_enabled(app)) return done(shell::Json(nullptr));
  auto url = manifest_location(app);
  log::info(log::target::updater, "update check: {}", url::without_credentials(url));
  auto updater = make_updater(app, url);
  if (!updater) return done(std::unexpected(updater.error()));
  updater->check([&state, replaceable = updater->can_replace(), done = std::move(done)](
                     Result<std::optional<app::PendingUpdate>> found) {
    if (!found) return done(std::unexpected(found.error()));
    shell::Json answer = nullptr;
    if (*found) {
      const auto& update = **found;
      log::info(log::target::updater, "update available: {} (running {})", update.version, update.current_version);
      answer = shell::Json{{"version", update.version}, {"notes", update.notes.value_or("")}};
      // An install that cannot be replaced where it is gets no download to offer: the page tells
      // that the system's package manager brings the new version.
      if (!replaceable) {
        log::info(log::target::updater, "update: not offered for download, the system's package manager updates this "
                  "installation: {}", replaceable.error());
        answer["installable"] = false;
      }
    }
    {
      auto pending = state.pending_update.lock();
      if (pending.poisoned()) return done(fail(std::string(kLockPoisoned)));
      *pending = std::move(*found);
    }
    done(std::move(answer));
  });
}

void install_update(shell::App& app, app::AppState& state, Done<shell::Json> answer) {
  auto done = logging_failure("install_update", std::move(answer));
  std::optional<app::PendingUpdate> update;
  {
    auto pending = state.pending_update.lock();
    if (pending.poisoned()) return done(fail(std::string(kLockPoisoned)));
    if (!*pending) return done(fail("no pending update \u2014 check first"));
    update = *pending;
  }
  // The record holds everything needed; the manifest location only has to be well-formed.
  auto updater = make_updater(app, manifest_location(app));
  if (!updater) return done(std::unexpected(updater.error()));

  // This call's own byte counter; the pieces arrive one after another on the event loop.
  auto downloaded = std::make_shared<std::uint64_t>(0);
  auto on_piece = [&app, downloaded](std::size_t length, std::optional<std::uint64_t> total) {
    *downloaded += length;
    shell::Json progress{{"downloaded", *downloaded}, {"total", total ? shell::Json(*total) : shell::Json(nullptr)}};
    (void)app.emit("update-progress", progress);
  };
  auto on_finished = [&app] { (void)app.emit("update-progress-finished", nullptr); };
  updater->download_and_install(*update, on_piece, on_finished,
                                [&state, version = update->version, done = std::move(done)](Status installed) {
                                  if (!installed) return done(std::unexpected(installed.error()));
                                  log::info(log::target::updater, "update installed: {}", version);
                                  {
                                    auto pending = state.pending_update.lock();  // a poisoned lock is no reason to keep it
                                    pending->reset();
                                  }
                                  done(shell::Json(nullptr));
                                });
}

}  // namespace veyrola::services
