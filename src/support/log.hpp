#pragma once
// The program's one leveled logging facade. Records carry a target (the module path, such as
// "veyrola_lib::overlay") and go, once `init` has run, to the log file and then to standard output
// as "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace veyrola::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::size_t kDefaultMaxBytes = 40'000;

struct Config {
  std::filesystem::path file;  // empty: no file output
  std::size_t max_bytes = kDefaultMaxBytes;
  bool to_stdout = true;
  Level min_level = Level::Debug;
  // The platform's own messages (GLib, GTK, WebKit) go through the facade too, each under its log
  // domain as target; the backend routes them when it starts the facade.
  bool platform_records = true;
};

// Starts the facade. Before it has run (and after `shutdown`), records are dropped.
void init(const Config& config);
// True once `init` has run: the facade then has a maximum level other than "off".
bool active();
void flush();
// Stops the facade and closes its outputs (tests use it between cases).
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

// One formatted line, without the trailing line break; `unix_seconds` is the record's time.
std::string format_line(long long unix_seconds, std::string_view target, Level level, std::string_view message);
std::string_view level_name(Level level);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (active()) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (active()) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (active()) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (active()) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (active()) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

// The module paths used as targets.
namespace target {
inline constexpr std::string_view lib = "veyrola_lib";
inline constexpr std::string_view overlay = "veyrola_lib::overlay";
inline constexpr std::string_view monitors = "veyrola_lib::monitors";
inline constexpr std::string_view settings = "veyrola_lib::settings";
inline constexpr std::string_view hotkeys = "veyrola_lib::hotkeys";
inline constexpr std::string_view auth = "veyrola_lib::auth";
inline constexpr std::string_view commands = "veyrola_lib::commands";
inline constexpr std::string_view updater = "veyrola_lib::updater";
inline constexpr std::string_view shell = "veyrola_shell";
}  // namespace target

}  // namespace veyrola::log
