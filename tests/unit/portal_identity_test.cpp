#include <gtest/gtest.h>

#include <utility>

#include "shell/portal_identity.hpp"

namespace veyrola::shell {
namespace {

// The app id the desktop portal reads from the program's systemd unit: a launcher's scope names
// one; a terminal's or a login session's names none.
TEST(PortalIdentity, TheAppIdOfAUnit) {
  const std::pair<const char*, const char*> cases[] = {
      {"app-com.korvane.veyrola-1234.scope", "com.korvane.veyrola"},
      {"app-gnome-com.korvane.veyrola-5678.scope", "com.korvane.veyrola"},
      {"app-org.kde.konsole-3141.scope", "org.kde.konsole"},
      {"app-com.korvane.veyrola@9f2c.service", "com.korvane.veyrola"},
      {"app-com.korvane.veyrola-autostart.service", "com.korvane.veyrola"},
      {"app-veyrola-1234.scope", ""},  // the menu's launcher with veyrola.desktop: no reverse-domain name
      {"vte-spawn-0a1b2c.scope", ""},
      {"session-2.scope", ""},
      {"user@1000.service", ""},
      {"app-com.korvane.veyrola-1234.timer", ""},
      {"", ""},
  };
  for (const auto& [unit, app_id] : cases) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(app_id_of_unit(unit), app_id);
  }
}

TEST(PortalIdentity, TheUnitInTheCgroupFile) {
  EXPECT_EQ(unit_of_cgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-3141.scope\n"),
            "app-org.kde.konsole-3141.scope");
  // A hybrid hierarchy lists the controllers first; the unified one is the "0::" line.
  EXPECT_EQ(unit_of_cgroup("12:pids:/user.slice\n1:name=systemd:/user.slice/x.scope\n0::/user.slice/session-2.scope\n"),
            "session-2.scope");
  EXPECT_EQ(unit_of_cgroup("0::/\n"), "");
  EXPECT_EQ(unit_of_cgroup("1:name=systemd:/x.scope\n"), "");
  EXPECT_EQ(unit_of_cgroup(""), "");
}

}  // namespace
}  // namespace veyrola::shell
