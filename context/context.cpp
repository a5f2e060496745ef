/*
 * Puts together the fixed settings the shell starts with: names, one window, its icon, the command
 * grants and the updater's endpoint and key. generated_context is the meeting point: it takes the
 * page files from its caller, the icon from decode_ico_first_image, and the rest from
 * command_grants, updater_config and build constants. No state is kept between calls. The label
 * "control" links the window to its grants, so the window and both grant lists must change
 * together.
 */
#include "context/context.hpp"

#include "build_config.hpp"
#include "support/panic.hpp"

namespace veyrola::embedded {
// icons/icon.ico, packed at build time.
extern const std::span<const unsigned char> app_icon_ico;
}  // namespace veyrola::embedded

namespace veyrola::context {
namespace {

constexpr std::string_view kIdentifier = "com.korvane.veyrola";
constexpr std::string_view kProductName = "veyrola";

// The shell commands the control window's local page may call, by facility.
struct FacilityCommands {
  std::string_view facility;
  std::initializer_list<std::string_view> commands;
};

// One row per facility; a command left out gets no entry in the allowed list. The inner lists are
// views of arrays that live as long as this static table, so a row should not be built as a
// temporary and kept.
const FacilityCommands kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

}  // namespace

shell::Grants command_grants() {
  shell::Grants grants;
  for (const auto& f : kGranted) {
    for (auto command : f.commands) {
      shell::Grant g;
      g.local_only = true;
      g.windows = {"control"};
      // The key joins both names, so facility "event" with command "emit_to" becomes
      // "plugin:event|emit_to". Each key carries a single grant, limited to local pages in the
      // control window.
      grants.allowed.emplace_back("plugin:" + std::string(f.facility) + "|" + std::string(command),
                                  std::vector<shell::Grant>{g});
    }
  }
  // The program declares no permissions of its own: its commands are its own page's, in the
  // control window only.
  grants.own_commands.local_only = true;
  grants.own_commands.windows = {"control"};
  grants.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grants;
}

nlohmann::ordered_json updater_config() {
  nlohmann::ordered_json updater;
  // The explicit array() keeps this a JSON list even with a single address in it.
  updater["endpoints"] = nlohmann::ordered_json::array(
      {std::string(build::kUpdateBase) + "/" + std::string(build::kServiceHost) + "/veyrola/latest.json"});
  updater["pubkey"] = std::string(build::kUpdaterPubkey);
  // The JSON library reads a list of pairs that start with a string as an object, so this gives
  // {"installMode": "passive"}.
  updater["windows"] = {{"installMode", "passive"}};
  return updater;
}

shell::Context generated_context(shell::EmbeddedAssets assets, bool development) {
  shell::Context ctx;
  ctx.identifier = std::string(kIdentifier);
  ctx.product_name = std::string(kProductName);
  // Filled by position, so the values must stay in the order of the struct's fields.
  ctx.package = {std::string(kProductName), std::string(build::kVersion), "you", "A desktop application",
                 std::string(kProductName)};

  shell::WindowConfig control;
  control.label = "control";
  control.url = "index.html";
  control.title = "Veyrola";
  control.width = 607.0;
  control.height = 823.0;
  control.resizable = false;
  ctx.windows.push_back(control);

  auto icon = decode_ico_first_image(embedded::app_icon_ico);
  // The icon is built into the program, so a failure here comes from the build and stops the
  // start; there is no fallback icon.
  if (!icon) panic("failed to decode the default window icon: " + icon.error());
  ctx.default_window_icon = std::move(*icon);

  ctx.grants = command_grants();
  ctx.assets = std::move(assets);
  ctx.plugins["updater"] = updater_config();
  // Otherwise dev_server keeps its default value.
  if (development) ctx.dev_server = std::string(build::kDevServer);
  return ctx;
}

}  // namespace veyrola::context
