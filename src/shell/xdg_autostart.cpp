/*
 * Switches launch at login on and off through one desktop-entry file, which is the only record of
 * the setting: nothing is cached between calls. Enabling builds the entry text, passing the
 * executable and each argument through the Exec quoting, and hands it to files::replace; disabling
 * deletes the file. Asking for the state reads the file again and scans its keys, so a switch made
 * elsewhere shows at the next call.
 */
#include "shell/xdg_autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/descriptors.hpp"
#include "support/files.hpp"

namespace veyrola::shell {
namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;  // an entry is a few short lines
// Characters that force an argument into double quotes. The percent sign is not among them: it is
// doubled instead, and that works without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The carriage return goes too, so a line "Hidden=true\r" from a file with CRLF endings still
// compares equal to its key and value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Escapes for a desktop-entry string value (applied after the Exec quoting).
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string errno_text(int err) { return std::strerror(err); }

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path file, std::string name, std::filesystem::path executable,
               std::vector<std::string> args)
      : file_(std::move(file)), name_(std::move(name)), executable_(std::move(executable)), args_(std::move(args)) {}

  Result<bool> is_enabled() override {
    auto text = descriptors::read_file(file_, kMaxEntryBytes);
    if (!text) {
      // A missing entry is a plain "off". Other failures, such as a denied read or an entry over
      // the size limit, are reported, so they cannot pass for "off".
      if (text.error().missing()) return false;
      return fail(fmt::format("cannot read the autostart entry {}: {}", file_.string(), text.error().text));
    }
    return autostart_entry_enabled(*text);
  }

  // Writes the whole entry anew (a switched-off entry is switched on again), atomically.
  Status enable() override {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec)
      return fail(fmt::format("cannot create the folder {}: {}", file_.parent_path().string(), ec.message()));
    if (auto written = files::replace(file_, autostart_entry_text(name_, executable_, args_), 0644); !written)
      return fail(fmt::format("cannot write the autostart entry {}: {}", file_.string(), written.error()));
    return {};
  }

  // No entry at all is what "off" means, so removing a missing one succeeds.
  Status disable() override {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot remove the autostart entry {}: {}", file_.string(), errno_text(errno)));
    return {};
  }

 private:
  std::filesystem::path file_;
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string exec;
  // A percent sign starts a field code in an Exec key, so a literal one is doubled: "50%" becomes
  // "50%%".
  for (char c : argument) {
    if (c == '%') exec += "%%";
    else exec += c;
  }
  // An empty argument is written as a pair of quotes; without them it would vanish between two
  // spaces and the later arguments would move up.
  bool needs_quotes = argument.empty() || exec.find_first_of(kReserved) != std::string::npos;
  if (needs_quotes) {
    std::string quoted = "\"";
    for (char c : exec) {
      // These four keep a special meaning inside Exec quotes, so each gets a backslash.
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    exec = std::move(quoted);
  }
  // The second layer must come last, as it also doubles the backslashes the quoting added: a$b is
  // first quoted as "a\$b" and stands in the file as "a\\$b".
  return escape_value(exec);
}

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& executable,
                                 const std::vector<std::string>& args) {
  std::string exec = desktop_exec_argument(executable.string());
  for (const auto& a : args) exec += " " + desktop_exec_argument(a);
  // The name gets only the string escapes, since it is no command line. The Exec text is already
  // escaped piece by piece; escaping it again would double its backslashes once more.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_value(name), exec);
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // The last line may lack a newline. npos + 1 wraps to 0, so without this case the same text
    // would be scanned forever.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys count only inside this group: one before the first header, or under another group's
      // header, is ignored.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    auto value = trim(line.substr(eq + 1));
    // Either key alone switches the entry off, whatever follows it. A text with neither, even an
    // empty one, counts as enabled.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path entry_file, std::string name,
                                              std::filesystem::path executable, std::vector<std::string> args) {
  return std::make_unique<XdgAutostart>(std::move(entry_file), std::move(name), std::move(executable),
                                        std::move(args));
}

}  // namespace veyrola::shell
