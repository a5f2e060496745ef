#pragma once
// Launch at login as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<name>.desktop).
// "Enabled" follows what desktops write when the user switches an entry off in their start-up
// settings: `Hidden=true` or `X-GNOME-Autostart-enabled=false`.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace veyrola::shell {

// One argument of an Exec key, quoted when needed and escaped as a desktop-entry string value.
std::string desktop_exec_argument(std::string_view argument);
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& executable,
                                 const std::vector<std::string>& args);
// False when the [Desktop Entry] group says the user switched the entry off.
bool autostart_entry_enabled(std::string_view text);

std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path entry_file, std::string name,
                                              std::filesystem::path executable, std::vector<std::string> args);

}  // namespace veyrola::shell
