#pragma once
// The five global hotkeys: registration at start-up and after a rebind; each press reaches the
// pages as the event "hotkey-action". What each registration left inactive, and why, is kept for
// the control page, which must never show a dead key as working.
#include <chrono>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "shell/app.hpp"

namespace veyrola::app {

enum class HotkeyAction { ToggleOverlay, Mute, BackToSettings, VolumeUp, VolumeDown };
std::string_view hotkey_action_name(HotkeyAction action);

inline constexpr std::string_view kHotkeyActionEvent = "hotkey-action";

// How long a key capture keeps the grabs aside after the page's last word: a page that goes away
// mid-capture must not leave the program without its hotkeys. The page renews it while capturing.
inline constexpr std::chrono::milliseconds kCaptureHold{10'000};

// "" and "none" in any case leave an action unbound.
bool is_unbound_accelerator(std::string_view accelerator);

// Replaces every registered shortcut with the bindings of `hotkeys`, records which of them are
// not active, and ends a key capture.
Status register_hotkeys(shell::App& app, const Hotkeys& hotkeys);
// What the service calls for a bound combination: a press emits "hotkey-action" to every page.
void hotkey_press_handler(shell::App& app, const std::string& shortcut, shell::ShortcutState state,
                          HotkeyAction action);
// Runs `register_hotkeys` once on the run time; its outcome is only logged. A later
// `reregister_hotkeys` always wins over it.
void spawn_startup_hotkey_registration(shell::App& app, Hotkeys hotkeys);
// Registers the bindings of the stored settings again (after the page saved a rebind).
Status reregister_hotkeys(shell::App& app);

// An object keyed by the five `Hotkeys` field names: null for a binding that is active or unbound,
// else why it is not. Answered once the first registration has finished, so a question asked
// while the start-up registration is still under way gets its outcome.
void hotkey_status(shell::App& app, Done<shell::Json> answer);

// Whether `accelerator` can be registered now, this program's own bindings apart: nothing, or why
// not (as `hotkey_status` words it). The trial grab lasts only for the question. During a key
// capture the program's grabs are aside already; otherwise the stored bindings come straight back.
Status try_hotkey(shell::App& app, std::string_view accelerator);

// A key capture on the control page: the program's own grabs step aside so that the page gets
// every key, also the ones bound here, for `hold` after the latest call. Ending it (or the hold
// running out, or any registration) brings the stored bindings back.
Status begin_hotkey_capture(shell::App& app, std::chrono::milliseconds hold = kCaptureHold);
// Does nothing when no capture is open.
Status end_hotkey_capture(shell::App& app);

}  // namespace veyrola::app
