#include <set>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "shell/acl.hpp"

namespace veyrola::shell {
namespace {

const Grants& grants() {
  static const Grants g = context::command_grants();
  return g;
}

TEST(CommandGrants, HundredShellCommandsEachWithOneLocalControlGrant) {
  std::set<std::string> names;
  for (const auto& [name, list] : grants().allowed) {
    names.insert(name);
    ASSERT_EQ(list.size(), 1u) << name;
    EXPECT_TRUE(list[0].local_only) << name;
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"control"}) << name;
    EXPECT_TRUE(list[0].webviews.empty()) << name;
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(grants().allowed.size(), 100u);
}

struct JudgeCase {
  std::string command;
  std::string window;
  bool local;
  bool allowed;
};
void PrintTo(const JudgeCase& c, std::ostream* os) {
  *os << c.command << " from " << c.window << (c.local ? " (local)" : " (remote)");
}

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, AllowsOrRefusesWithTheAclText) {
  const auto& c = GetParam();
  auto judged = judge_command(grants(), c.command, c.window, c.local);
  if (c.allowed) {
    EXPECT_TRUE(judged) << judged.error();
  } else {
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error(), "Command " + c.command + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Judge,
    ::testing::Values(
        // The five shell commands the control page uses.
        JudgeCase{"plugin:app|version", "control", true, true}, JudgeCase{"plugin:event|listen", "control", true, true},
        JudgeCase{"plugin:event|unlisten", "control", true, true},
        JudgeCase{"plugin:opener|open_url", "control", true, true},
        JudgeCase{"plugin:process|restart", "control", true, true},
        // Granted only to the control window's local page.
        JudgeCase{"plugin:app|version", "control", false, false},
        JudgeCase{"plugin:app|version", "overlay", true, false},
        JudgeCase{"plugin:app|version", "controls", true, false},
        // Never granted.
        JudgeCase{"plugin:process|exit", "control", true, false},
        JudgeCase{"plugin:window|set_size", "control", true, false},
        JudgeCase{"plugin:window|hide", "control", true, false},
        JudgeCase{"plugin:autostart|enable", "control", true, false},
        JudgeCase{"plugin:global-shortcut|register", "control", true, false},
        JudgeCase{"plugin:store|set", "control", true, false},
        JudgeCase{"plugin:app|Version", "control", true, false},
        // The program's own commands: local pages only, whatever the window.
        JudgeCase{"app_env", "control", true, true}, JudgeCase{"app_env", "control", false, false},
        JudgeCase{"app_env", "overlay", false, false}, JudgeCase{"no_such_command", "control", true, true}));

TEST(OpenerScope, WebMailAndPhoneOnly) {
  for (auto url : {"https://korvane.com/x?y=1", "http://127.0.0.1:9/", "mailto:help@korvane.com", "tel:+4912345"})
    EXPECT_TRUE(opener_allows(grants(), url)) << url;
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "veyrola://localhost/index.html",
                   " https://x", "xhttps://x", "https:/x", ""})
    EXPECT_FALSE(opener_allows(grants(), url)) << url;
}

}  // namespace
}  // namespace veyrola::shell
