// PLACEHOLDER: each facility moves to its own file as it is built.
#include "shell/gtk/facilities.hpp"

namespace veyrola::shell::gtk {
namespace {
class NoShortcuts final : public GlobalShortcut {
 public:
  // Succeeds because register_shortcut refuses every accelerator, so there is never a grab to let
  // go of.
  Status unregister_all() override { return {}; }
  Status register_shortcut(std::string_view, ShortcutHandler) override { return fail("global shortcuts are not available"); }
};
// Login launch stays off: enabling is an error, while disabling succeeds because off is already
// the state.
class NoAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override { return false; }
  Status enable() override { return fail("launch at login is not available"); }
  Status disable() override { return {}; }
};
}  // namespace
// Takes no lock: every start is told it is the instance, and the handler is dropped uncalled.
bool acquire_single_instance(App&, const std::string&, SecondInstanceHandler) { return true; }
void release_single_instance() {}
std::unique_ptr<GlobalShortcut> make_global_shortcut(App&) { return std::make_unique<NoShortcuts>(); }
std::unique_ptr<Autostart> make_autostart(const Context&, const Paths&, std::vector<std::string>) {
  return std::make_unique<NoAutostart>();
}
// Success holding a null pointer, so a caller must test the pointer as well as the Result.
Result<std::shared_ptr<void>> make_tray(App&, TrayOptions) { return std::shared_ptr<void>(); }
}  // namespace veyrola::shell::gtk
