// PLACEHOLDER: replaced by the global hotkeys.
#include "app/hotkeys.hpp"
namespace veyrola::app {
void spawn_startup_hotkey_registration(shell::App&, Hotkeys) {}
}  // namespace veyrola::app
