#pragma once
// The five global hotkeys: registration at start-up and after a rebind; each press reaches the
// pages as the event "hotkey-action".
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "shell/app.hpp"

namespace veyrola::app {

enum class HotkeyAction { ToggleOverlay, Mute, BackToSettings, VolumeUp, VolumeDown };
std::string_view hotkey_action_name(HotkeyAction action);

inline constexpr std::string_view kHotkeyActionEvent = "hotkey-action";

// "" and "none" in any case leave an action unbound.
bool is_unbound_accelerator(std::string_view accelerator);

// Replaces every registered shortcut with the bindings of `hotkeys`.
Status register_hotkeys(shell::App& app, const Hotkeys& hotkeys);
// What the service calls for a bound combination: a press emits "hotkey-action" to every page.
void hotkey_press_handler(shell::App& app, const std::string& shortcut, shell::ShortcutState state,
                          HotkeyAction action);
// Runs `register_hotkeys` once on the run time; its outcome is only logged. A later
// `reregister_hotkeys` always wins over it.
void spawn_startup_hotkey_registration(shell::App& app, Hotkeys hotkeys);
// Registers the bindings of the stored settings again (after the page saved a rebind).
Status reregister_hotkeys(shell::App& app);

}  // namespace veyrola::app
