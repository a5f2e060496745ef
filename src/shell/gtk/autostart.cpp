#include "shell/gtk/facilities.hpp"
#include "shell/xdg_autostart.hpp"

namespace veyrola::shell::gtk {

// The entry lives in the autostart folder beside the app's own config folder
// ($XDG_CONFIG_HOME/autostart/<product>.desktop).
std::unique_ptr<Autostart> make_autostart(const Context& context, const Paths& paths, std::vector<std::string> args) {
  auto entry = paths.config_dir.parent_path() / "autostart" / (context.product_name + ".desktop");
  return make_xdg_autostart(std::move(entry), context.product_name, paths.executable, std::move(args));
}

}  // namespace veyrola::shell::gtk
