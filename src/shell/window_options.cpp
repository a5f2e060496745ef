#include "shell/app.hpp"

namespace veyrola::shell {

WebviewWindowOptions options_for(const WindowConfig& declared, std::string_view dev_server) {
  WebviewWindowOptions o;
  o.label = declared.label;
  o.url = declared.url;
  if (!dev_server.empty()) {
    std::string_view path = declared.url;
    while (path.starts_with('/')) path.remove_prefix(1);
    o.url = std::string(dev_server) + std::string(path);
    o.external = true;
  }
  o.title = declared.title;
  o.width = declared.width;
  o.height = declared.height;
  o.resizable = declared.resizable;
  o.decorations = declared.decorations;
  o.transparent = declared.transparent;
  o.always_on_top = declared.always_on_top;
  o.skip_taskbar = declared.skip_taskbar;
  o.focused = declared.focus;
  o.visible = declared.visible;
  // The program's own windows hold its controls: each must be reachable on a small screen.
  o.fit_work_area = true;
  return o;
}

}  // namespace veyrola::shell
