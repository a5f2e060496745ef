#pragma once
// The built-in application context from which the desktop shell is built: identity, the declared
// window, the default window icon, the command grants, the embedded page files and the settings
// of the shell's facilities. Built once at start-up, read-only afterwards.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veyrola::shell {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct WindowConfig {
  std::string label;
  std::string url;  // a path relative to the application's own origin
  std::string title;
  double width = 800.0;
  double height = 600.0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// One compressed file of the embedded page, keyed by its URL path ("/index.html").
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::vector<std::string> script_hashes;  // "'sha256-…'"
};

// A grant of a shell command: the windows it applies to and whether it is for local pages.
struct Grant {
  bool local_only = true;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
};

struct Grants {
  std::vector<std::pair<std::string, std::vector<Grant>>> allowed;  // "plugin:app|version" → grants
  // Who may call the program's own commands (names without "plugin:"): nobody unless set.
  Grant own_commands;
  std::vector<std::string> opener_allow;                             // URL glob patterns
  std::vector<std::string> opener_deny;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Context {
  std::string identifier;
  std::string product_name;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::optional<Icon> default_window_icon;
  Grants grants;
  EmbeddedAssets assets;
  nlohmann::ordered_json plugins;  // facility settings; only "updater" is set
  // The development server's address ("http://127.0.0.1:1420/") in a development build, where the
  // declared windows load their pages from it and its pages count as local; empty in a release
  // build, which never loads or trusts it.
  std::string dev_server;
};

// The environment label of the start-up log line and of `app_env`.
inline std::string_view environment_label(const Context& ctx) { return ctx.dev_server.empty() ? "PROD" : "DEV"; }

}  // namespace veyrola::shell
