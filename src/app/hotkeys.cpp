#include "app/hotkeys.hpp"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace veyrola::app {
namespace {

// Orders the start-up registration against later re-registrations: every call that replaces the
// set takes a new number on the main thread, and the start-up job gives way when it is not the
// newest any more.
struct HotkeyRegistrations {
  static constexpr std::string_view kTypeName = "veyrola_lib::hotkeys::HotkeyRegistrations";
  std::atomic<std::uint64_t> latest{0};
};

std::shared_ptr<HotkeyRegistrations> registrations(shell::App& app) {
  if (auto r = app.try_state<HotkeyRegistrations>()) return r;
  app.manage(std::make_shared<HotkeyRegistrations>());
  return app.state<HotkeyRegistrations>();
}

struct Binding {
  const std::string& accelerator;
  HotkeyAction action;
};

}  // namespace

std::string_view hotkey_action_name(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::ToggleOverlay: return "ToggleOverlay";
    case HotkeyAction::Mute: return "Mute";
    case HotkeyAction::BackToSettings: return "BackToSettings";
    case HotkeyAction::VolumeUp: return "VolumeUp";
    case HotkeyAction::VolumeDown: return "VolumeDown";
  }
  return "";
}

bool is_unbound_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return true;
  if (accelerator.size() != 4) return false;
  static constexpr std::string_view kNone = "none";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = accelerator[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kNone[i]) return false;
  }
  return true;
}

Status register_hotkeys(shell::App& app, const Hotkeys& hotkeys) {
  auto& service = app.global_shortcut();
  if (auto cleared = service.unregister_all(); !cleared) return cleared;

  const Binding bindings[] = {
      {hotkeys.toggle_overlay, HotkeyAction::ToggleOverlay},
      {hotkeys.mute, HotkeyAction::Mute},
      {hotkeys.back_to_settings, HotkeyAction::BackToSettings},
      {hotkeys.volume_up, HotkeyAction::VolumeUp},
      {hotkeys.volume_down, HotkeyAction::VolumeDown},
  };
  std::vector<std::string> failures;
  for (const auto& b : bindings) {
    if (is_unbound_accelerator(b.accelerator)) continue;
    auto action = b.action;
    auto registered = service.register_shortcut(
        b.accelerator, [action](shell::App& a, const std::string& shortcut, shell::ShortcutState state) {
          hotkey_press_handler(a, shortcut, state, action);
        });
    if (registered) {
      log::info(log::target::hotkeys, "hotkeys: registered {} -> {}", b.accelerator, hotkey_action_name(action));
    } else {
      log::warn(log::target::hotkeys, "hotkeys: FAILED to register {} -> {}: {} (another app/driver may own this combo)",
                b.accelerator, hotkey_action_name(action), registered.error());
      failures.push_back(fmt::format("{} ({})", b.accelerator, registered.error()));
    }
  }
  if (failures.empty()) return {};
  return fail(fmt::format("some hotkeys failed to register: {}", fmt::join(failures, ", ")));
}

void hotkey_press_handler(shell::App& app, const std::string&, shell::ShortcutState state, HotkeyAction action) {
  if (state != shell::ShortcutState::Pressed) return;
  (void)app.emit(kHotkeyActionEvent, shell::Json(std::string(hotkey_action_name(action))));
}

void spawn_startup_hotkey_registration(shell::App& app, Hotkeys hotkeys) {
  auto regs = registrations(app);
  const std::uint64_t generation = ++regs->latest;
  shell::App* handle = &app;  // the application outlives every task
  app.runtime().spawn([handle, regs, generation, hotkeys = std::move(hotkeys)] {
    // The whole set is replaced in one main-thread turn, so a re-registration can never land
    // between two of these bindings.
    // Only the posted work holds the promise: if the main loop drops it unrun, the promise is
    // destroyed with it and the wait below ends with a broken promise instead of hanging.
    auto done = std::make_shared<std::promise<Status>>();
    auto answer = done->get_future();
    handle->run_on_main([handle, regs, generation, &hotkeys, done = std::move(done)] {
      if (regs->latest.load() != generation) {
        done->set_value({});  // a newer set was registered meanwhile
        return;
      }
      done->set_value(register_hotkeys(*handle, hotkeys));
    });
    Status outcome;
    try {
      outcome = answer.get();
    } catch (const std::future_error&) {
      return;  // the main loop dropped the job: the process is ending
    }
    if (!outcome) log::warn(log::target::lib, "hotkeys: startup registration incomplete: {}", outcome.error());
  });
}

Status reregister_hotkeys(shell::App& app) {
  ++registrations(app)->latest;
  Settings settings = load_settings(app);
  return register_hotkeys(app, settings.hotkeys);
}

}  // namespace veyrola::app
