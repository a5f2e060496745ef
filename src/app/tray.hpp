#pragma once
// The tray menu and the second-start hand-over: both act through "hotkey-action" events.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace veyrola::app {

// The tray icon (a copy of the default window icon) with its four items.
Status build_tray(shell::App& app);
void on_tray_menu_event(shell::App& app, const std::string& item_id);
void on_second_instance(shell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace veyrola::app
