/*
 * Creates the tray icon and turns its menu clicks into hotkey-action events. `build_tray`
 * registers a handler that passes the clicked item's id to `on_tray_menu_event`, and a second
 * start emits the same event as Show Controls. Quit sends no event and ends the program directly.
 */
#include "app/tray.hpp"

#include "app/hotkeys.hpp"

namespace veyrola::app {
namespace {

void emit_action(shell::App& app, HotkeyAction action) {
  (void)app.emit(kHotkeyActionEvent, shell::Json(std::string(hotkey_action_name(action))));
}

}  // namespace

Status build_tray(shell::App& app) {
  shell::TrayOptions options;
  options.items = {
      {"show_controls", "Show Controls"},
      {"toggle_overlay", "Toggle Overlay"},
      {"mute", "Mute / Unmute"},
      {"quit", "Quit"},
  };
  const auto& icon = app.context().default_window_icon;
  // Checked before the tray is created, so a missing icon gives an error and no tray.
  if (!icon) return fail("no default window icon configured");
  options.icon = *icon;
  options.menu_on_left_click = true;
  options.on_menu_event = [](shell::App& a, const std::string& id) { on_tray_menu_event(a, id); };
  return app.create_tray(std::move(options));
}

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  // These ids must match the ones in `build_tray`; an unknown id does nothing.
  if (item_id == "show_controls") emit_action(app, HotkeyAction::BackToSettings);
  else if (item_id == "toggle_overlay") emit_action(app, HotkeyAction::ToggleOverlay);
  else if (item_id == "mute") emit_action(app, HotkeyAction::Mute);
  else if (item_id == "quit") app.exit(0);
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
  emit_action(app, HotkeyAction::BackToSettings);
}

}  // namespace veyrola::app
