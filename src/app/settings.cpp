// PLACEHOLDER: replaced by the settings reader and store.
#include "app/settings.hpp"
#include "shell/app.hpp"
namespace veyrola::app {
Settings default_settings() { return {}; }
Settings load_settings(shell::App&) { return default_settings(); }
Status persist_settings(shell::App&, const Settings&) { return {}; }
}  // namespace veyrola::app
