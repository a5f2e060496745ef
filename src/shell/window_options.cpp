#include "shell/app.hpp"

namespace veyrola::shell {

WebviewWindowOptions options_for(const WindowConfig& declared) {
  WebviewWindowOptions o;
  o.label = declared.label;
  o.url = declared.url;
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
  return o;
}

}  // namespace veyrola::shell
