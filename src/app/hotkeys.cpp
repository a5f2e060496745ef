// The global hotkeys: the bindings table, registration (start-up and re-registration, ordered so
// the newest set wins), what each registration left inactive, and key captures, during which the
// program's grabs step aside. State lives in one managed record; its mutex guards everything but
// the registration counter, and no service call is made while it is held.
#include "app/hotkeys.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace veyrola::app {
namespace {

struct Binding {
  std::string_view field;
  std::string Hotkeys::*accelerator;
  HotkeyAction action;
  std::string_view description;  // shown by a desktop that lists the program's shortcuts
};

constexpr std::array<Binding, 5> kBindings{{
    {"toggle_overlay", &Hotkeys::toggle_overlay, HotkeyAction::ToggleOverlay, "Veyrola: show or hide the overlay"},
    {"mute", &Hotkeys::mute, HotkeyAction::Mute, "Veyrola: mute or unmute the overlay"},
    {"back_to_settings", &Hotkeys::back_to_settings, HotkeyAction::BackToSettings, "Veyrola: back to the controls"},
    {"volume_up", &Hotkeys::volume_up, HotkeyAction::VolumeUp, "Veyrola: overlay volume up"},
    {"volume_down", &Hotkeys::volume_down, HotkeyAction::VolumeDown, "Veyrola: overlay volume down"},
}};

// Per binding (in table order): why it is not active, or nothing.
using Problems = std::array<std::optional<std::string>, kBindings.size()>;

struct HotkeyRegistrations {
  static constexpr std::string_view kTypeName = "veyrola_lib::hotkeys::HotkeyRegistrations";
  // Orders the start-up registration against later ones: every call that replaces the set (or
  // takes it aside) takes a new number on the main thread, and the start-up job gives way when
  // it is not the newest any more.
  std::atomic<std::uint64_t> latest{0};

  std::mutex mutex;
  bool settled = false;  // a registration has finished
  Problems problems;
  std::vector<Done<shell::Json>> waiting;  // status questions asked before that
  bool capturing = false;
  std::uint64_t capture_turn = 0;  // moves on with each capture call, so an old hold's end is ignored
};

std::shared_ptr<HotkeyRegistrations> registrations(shell::App& app) {
  if (auto r = app.try_state<HotkeyRegistrations>()) return r;
  app.manage(std::make_shared<HotkeyRegistrations>());
  return app.state<HotkeyRegistrations>();
}

shell::Json status_json(const Problems& problems) {
  shell::Json out = shell::Json::object();
  for (std::size_t i = 0; i < kBindings.size(); ++i)
    out[std::string(kBindings[i].field)] = problems[i] ? shell::Json(*problems[i]) : shell::Json(nullptr);
  return out;
}

// The page shows the reason beside the combination, so the service's naming of it goes.
std::string reason_for_page(std::string_view error, std::string_view accelerator) {
  const std::string named = fmt::format("`{}` cannot be registered: ", accelerator);
  return std::string(error.starts_with(named) ? error.substr(named.size()) : error);
}

// Records the outcome of a registration, ends a capture, and answers the questions that waited.
void publish(HotkeyRegistrations& regs, Problems problems) {
  std::vector<Done<shell::Json>> waiting;
  const shell::Json status = status_json(problems);
  {
    std::lock_guard lock(regs.mutex);
    regs.problems = std::move(problems);
    regs.settled = true;
    regs.capturing = false;
    ++regs.capture_turn;
    waiting.swap(regs.waiting);
  }
  for (auto& answer : waiting) answer(status);
}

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
  auto regs = registrations(app);
  auto& service = app.global_shortcut();
  Problems problems;
  if (auto cleared = service.unregister_all(); !cleared) {
    // Nothing is registered by this call: every bound action is without its key.
    for (std::size_t i = 0; i < kBindings.size(); ++i)
      if (!is_unbound_accelerator(hotkeys.*kBindings[i].accelerator)) problems[i] = cleared.error();
    publish(*regs, std::move(problems));
    return cleared;
  }

  // One set: a desktop portal binds the whole set at once.
  std::vector<std::size_t> bound;
  std::vector<shell::ShortcutBinding> set;
  for (std::size_t i = 0; i < kBindings.size(); ++i) {
    const auto& accelerator = hotkeys.*kBindings[i].accelerator;
    const auto action = kBindings[i].action;
    if (is_unbound_accelerator(accelerator)) continue;
    bound.push_back(i);
    set.push_back({accelerator, std::string(kBindings[i].description),
                   [action](shell::App& a, const std::string& shortcut, shell::ShortcutState state) {
                     hotkey_press_handler(a, shortcut, state, action);
                   }});
  }
  auto outcomes = service.register_shortcuts(std::move(set));
  const Status unanswered = fail("the shortcut service gave no answer for it");
  outcomes.resize(bound.size(), unanswered);

  std::vector<std::string> failures;
  for (std::size_t n = 0; n < bound.size(); ++n) {
    const std::size_t i = bound[n];
    const auto& accelerator = hotkeys.*kBindings[i].accelerator;
    const auto action = kBindings[i].action;
    const Status& registered = outcomes[n];
    if (registered) {
      log::info(log::target::hotkeys, "hotkeys: registered {} -> {}", accelerator, hotkey_action_name(action));
    } else {
      log::warn(log::target::hotkeys, "hotkeys: FAILED to register {} -> {}: {} (another app/driver may own this combo)",
                accelerator, hotkey_action_name(action), registered.error());
      failures.push_back(fmt::format("{} ({})", accelerator, registered.error()));
      problems[i] = reason_for_page(registered.error(), accelerator);
    }
  }
  publish(*regs, std::move(problems));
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
        done->set_value({});  // a newer set was registered (or a capture began) meanwhile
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

void hotkey_status(shell::App& app, Done<shell::Json> answer) {
  auto regs = registrations(app);
  Problems problems;
  {
    std::lock_guard lock(regs->mutex);
    if (!regs->settled) {
      regs->waiting.push_back(std::move(answer));
      return;
    }
    problems = regs->problems;
  }
  answer(status_json(problems));
}

Status try_hotkey(shell::App& app, std::string_view accelerator) {
  if (is_unbound_accelerator(accelerator)) return {};
  auto regs = registrations(app);
  bool capturing = false;
  {
    std::lock_guard lock(regs->mutex);
    capturing = regs->capturing;
  }
  if (!capturing) ++regs->latest;  // the stored set is registered below; a pending start-up job gives way
  Status tried = app.global_shortcut().try_shortcut(accelerator);
  if (!capturing) (void)register_hotkeys(app, load_settings(app).hotkeys);
  if (!tried) return fail(reason_for_page(tried.error(), accelerator));
  return {};
}

Status begin_hotkey_capture(shell::App& app, std::chrono::milliseconds hold) {
  auto regs = registrations(app);
  // A start-up registration that has not run yet must not take the keys back mid-capture; the
  // capture's end registers the stored set in its place.
  ++regs->latest;
  bool first = false;
  std::uint64_t turn = 0;
  {
    std::lock_guard lock(regs->mutex);
    first = !regs->capturing;
    regs->capturing = true;
    turn = ++regs->capture_turn;
  }
  if (first) {
    if (auto cleared = app.global_shortcut().unregister_all(); !cleared) {
      std::lock_guard lock(regs->mutex);
      regs->capturing = false;
      return cleared;
    }
  }
  // Each call starts a hold of its own; only the newest one's end counts.
  shell::App* handle = &app;  // the application outlives its main loop's timers
  app.run_on_main_after(hold, [handle, regs, turn] {
    {
      std::lock_guard lock(regs->mutex);
      if (!regs->capturing || regs->capture_turn != turn) return;
    }
    log::info(log::target::hotkeys, "hotkeys: key capture ended without word from the page; bindings restored");
    (void)end_hotkey_capture(*handle);
  });
  return {};
}

Status end_hotkey_capture(shell::App& app) {
  auto regs = registrations(app);
  {
    std::lock_guard lock(regs->mutex);
    if (!regs->capturing) return {};
  }
  return reregister_hotkeys(app);
}

}  // namespace veyrola::app
