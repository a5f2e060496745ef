#pragma once
// The five global hotkeys: registration at start-up and after a rebind; each press reaches the
// pages as the event "hotkey-action".
#include <string_view>

#include "app/settings.hpp"
#include "shell/app.hpp"

namespace veyrola::app {

enum class HotkeyAction { ToggleOverlay, Mute, BackToSettings, VolumeUp, VolumeDown };
std::string_view hotkey_action_name(HotkeyAction action);

Status register_hotkeys(shell::App& app, const Hotkeys& hotkeys);
// Runs `register_hotkeys` once on the run time; its outcome is only logged.
void spawn_startup_hotkey_registration(shell::App& app, Hotkeys hotkeys);

}  // namespace veyrola::app
