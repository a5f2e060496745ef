/*
 * Covers start at login through a desktop entry file, from the text helpers up to the service that
 * uses the disk. The first tests check how a path is quoted for the Exec line, the full entry
 * text, and how an existing entry is read as on or off. The last two run the service in a
 * temporary folder, where the entry file itself holds the state: enable writes it, disable removes
 * it and is_enabled reads it back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/xdg_autostart.hpp"

namespace veyrola::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    // mkdtemp fills in the X characters in place, so the template must be a writable string. The
    // result is copied into path before t goes away.
    std::string t = (fs::temp_directory_path() / "veyrola-autostart-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Replaces the whole content. The temporary stream closes at the end of the statement, so the text
// can be read back at once.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(XdgAutostart, ExecArgumentsAreQuotedAndEscaped) {
  // Escaping happens in two layers: one backslash becomes two inside the quotes, and each of those
  // is doubled again, giving four in the file. A percent sign is doubled but needs no quotes. An
  // empty argument becomes a pair of quotes so that it is not lost.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/veyrola", "/usr/bin/veyrola"},
      {"/opt/My Apps/veyrola", "\"/opt/My Apps/veyrola\""},
      {"/opt/100%/veyrola", "/opt/100%%/veyrola"},
      {"/opt/a$b/veyrola", "\"/opt/a\\\\$b/veyrola\""},     // \$ in the Exec value, \ escaped again as a string
      {"/opt/a\"b/v", "\"/opt/a\\\\\"b/v\""},
      {"/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
      {"/opt/a`b/v", "\"/opt/a\\\\`b/v\""},
      {"", "\"\""},
  };
  for (const auto& [arg, quoted] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(desktop_exec_argument(arg), quoted);
  }
}

TEST(XdgAutostart, EntryStartsTheExecutableWithoutArguments) {
  EXPECT_EQ(autostart_entry_text("veyrola", "/usr/bin/veyrola", {}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=veyrola\nExec=/usr/bin/veyrola\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(XdgAutostart, EnabledFollowsWhatDesktopsWriteWhenSwitchedOff) {
  // An entry counts as on unless Hidden is true or X-GNOME-Autostart-enabled is false. Only keys
  // in the [Desktop Entry] group count, so Hidden under a later group changes nothing. Spaces
  // around the equals sign and CRLF line ends are accepted.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/veyrola\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
  };
  for (const auto& [text, enabled] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(autostart_entry_enabled(text), enabled);
  }
}

TEST(XdgAutostart, EnableDisableAndTheUsersSwitch) {
  TempDir dir;
  // The autostart folder does not exist yet, so enable has to create it.
  const fs::path entry = dir.path / "autostart" / "veyrola.desktop";
  auto service = make_xdg_autostart(entry, "veyrola", "/opt/Vey rola/veyrola", {});

  EXPECT_EQ(service->is_enabled(), Result<bool>(false));
  ASSERT_TRUE(service->disable().has_value()) << "switching off what is off is no error";

  ASSERT_TRUE(service->enable().has_value());
  EXPECT_EQ(service->is_enabled(), Result<bool>(true));
  EXPECT_NE(read(entry).find("Exec=\"/opt/Vey rola/veyrola\"\n"), std::string::npos);

  // The user switched it off in the desktop's start-up settings; switching on writes it anew.
  write(entry, read(entry) + "Hidden=true\n");
  // The file is still there, so the answer must come from its content and not from its presence.
  EXPECT_EQ(service->is_enabled(), Result<bool>(false));
  ASSERT_TRUE(service->enable().has_value());
  EXPECT_EQ(service->is_enabled(), Result<bool>(true));
  // Full equality shows that the added Hidden line is gone: enable replaces the entry and does not
  // append to it.
  EXPECT_EQ(read(entry), autostart_entry_text("veyrola", "/opt/Vey rola/veyrola", {}));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  ASSERT_TRUE(service->disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(service->is_enabled(), Result<bool>(false));
}

TEST(XdgAutostart, FileSystemErrorsComeBackAsText) {
  TempDir dir;
  // A regular file in place of the folder makes creating it fail whatever rights the test runs
  // with.
  write(dir.path / "autostart", "a file where the folder should be");
  auto service = make_xdg_autostart(dir.path / "autostart" / "veyrola.desktop", "veyrola", "/usr/bin/veyrola", {});
  auto enabled = service->enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().find("cannot create the folder"), std::string::npos) << enabled.error();
  // An entry that cannot exist under this path reads as off, not as an error.
  EXPECT_EQ(service->is_enabled(), Result<bool>(false));
}

}  // namespace
}  // namespace veyrola::shell
