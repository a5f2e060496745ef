#pragma once
// The per-user record behind a session: the overlay page's URL, the user's names and ids, and
// perhaps a refreshed session token.
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "services/service_request.hpp"
#include "shell/app.hpp"

namespace veyrola::services {

struct BootstrapInfo {
  std::string overlay_url;
  std::string zorbel_url;
  std::string display_name;
  std::string user_id;
  std::string internal_user_id;  // the three optional texts read as empty when left out
  std::string picture;
  std::string refreshed_jws;
  std::optional<bool> session_saved;  // set by `bootstrap`, never read from the answer
  bool operator==(const BootstrapInfo&) const = default;
};

Result<BootstrapInfo> deserialize_bootstrap_info(std::string_view body);
shell::Json bootstrap_info_json(const BootstrapInfo& info);
std::string serialize_bootstrap_info(const BootstrapInfo& info);

// Sends the session token (memory first, then the store) and answers the record; a sign-in or
// logout that starts meanwhile voids the answer. `app` and `state` outlive the request.
void bootstrap(shell::App& app, app::AppState& state, const ServiceOptions& options, Done<shell::Json> done);

}  // namespace veyrola::services
