/*
 * Returns a copy of the settings registered in the application's state, or the build's constants
 * with the header's default limits.
 */
#include "services/online_settings.hpp"

#include "build_config.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

OnlineSettings online_settings(shell::App& app) {
  if (auto configured = app.try_state<OnlineSettings>()) return *configured;
  return OnlineSettings{std::string(build::kAnalyticsEndpoint), std::string(build::kUpdateBase),
                        std::string(build::kServiceHost)};
}

}  // namespace veyrola::services
