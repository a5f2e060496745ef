#pragma once
// The remote desktop configuration: read strictly from the service's answer, cached in AppState
// for the rest of the process by `get_config`.
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "services/service_request.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

Result<app::DesktopConfig> deserialize_desktop_config(std::string_view body);
std::string serialize_desktop_config(const app::DesktopConfig& config);
shell::Json desktop_config_json(const app::DesktopConfig& config);
app::DesktopConfig clone_desktop_config(const app::DesktopConfig& config);

// The cached configuration (answered at once, on the calling thread), or the first one the
// service answers (then cached). `state` outlives the request.
void get_config(Runtime& runtime, app::AppState& state, const ServiceOptions& options, Done<shell::Json> done);

}  // namespace veyrola::services
