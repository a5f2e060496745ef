#pragma once
// Where the online services live. The program uses the build's constants; a test registers its own
// `OnlineSettings` in the application's managed state to point them at a loopback server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "services/self_updater.hpp"

namespace veyrola::shell {
class App;
}

namespace veyrola::services {

struct OnlineSettings {
  std::string analytics_endpoint;  // origin of the analytics service
  std::string update_base;         // scheme and host of the update manifest's storage
  std::string service_host;        // host name of the maker's service
  // A package download that runs below the speed floor for this long fails instead of hanging.
  std::chrono::seconds download_stall_timeout = updater::kSlowDownloadWindow;
  std::uint64_t download_size_limit = updater::kMaxPackageBytes;
  // Where the system's package manager lists the files it installed.
  std::filesystem::path package_database{updater::kPackageDatabase};
};

OnlineSettings online_settings(shell::App& app);

}  // namespace veyrola::services
