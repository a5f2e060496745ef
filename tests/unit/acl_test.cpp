#include <set>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"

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
        // The program's own commands: the control window's local page only.
        JudgeCase{"app_env", "control", true, true}, JudgeCase{"app_env", "control", false, false},
        JudgeCase{"app_env", "overlay", false, false}, JudgeCase{"app_env", "overlay", true, false},
        JudgeCase{"bootstrap", "controls", true, false}, JudgeCase{"no_such_command", "control", true, true}));

TEST(OpenerScope, WebMailAndPhoneOnly) {
  for (auto url : {"https://korvane.com/x?y=1", "http://127.0.0.1:9/", "mailto:help@korvane.com", "tel:+4912345"})
    EXPECT_TRUE(opener_allows(grants(), url)) << url;
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "veyrola://localhost/index.html",
                   " https://x", "xhttps://x", "https:/x", ""})
    EXPECT_FALSE(opener_allows(grants(), url)) << url;
}

TEST(WebPage, WebAddressesAndThePagesOwnEmptyDocumentsOnly) {
  for (auto url : {"https://korvane.example/overlay/abc", "http://127.0.0.1:8080/", "HTTPS://X.example/", "about:blank",
                   "about:srcdoc"})
    EXPECT_TRUE(is_web_page(url)) << url;
  for (auto url : {"veyrola://localhost/index.html", "VEYROLA://localhost/", "file:///etc/passwd",
                   "data:text/html,<p>x", "blob:https://korvane.example/0b8a", "javascript:alert(1)",
                   "about:config", "about:blank.evil", "ftp://x/", "httpx://x/", "http:/x", " https://x", ""})
    EXPECT_FALSE(is_web_page(url)) << url;
}

struct PageCase {
  const char* url;
  const char* dev_server;
  bool local;
};

TEST(LocalPage, OwnSchemeAlwaysDevelopmentServerOnlyInADevelopmentBuild) {
  const char* dev = "http://127.0.0.1:1420/";
  const PageCase cases[] = {
      {"veyrola://localhost/index.html", "", true},
      {"veyrola://localhost/", dev, true},
      {"http://127.0.0.1:1420/", dev, true},
      {"http://127.0.0.1:1420/src/App.svelte?t=1", dev, true},
      // A release build trusts no server, the development one included.
      {"http://127.0.0.1:1420/", "", false},
      {"http://127.0.0.1:1420/index.html", "", false},
      // Only that exact origin.
      {"http://127.0.0.1:14200/", dev, false},
      {"http://127.0.0.1:142/", dev, false},
      {"http://127.0.0.1:1420@evil.example/", dev, false},
      {"https://127.0.0.1:1420/", dev, false},
      {"http://localhost:1420/", dev, false},
      {"http://evil.example/?http://127.0.0.1:1420/", dev, false},
      {"veyrolax://localhost/", "", false},
      {"veyrola:/localhost/", "", false},
      {"", dev, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_local_page(c.url, "veyrola", c.dev_server), c.local) << c.url << " with server `" << c.dev_server << "`";
}

TEST(DevelopmentBuild, OnlyItLoadsAndTrustsTheDevelopmentServer) {
  // What scripts/build makes (these tests included) is a release build.
  EXPECT_FALSE(build::kDevelopment);
  const char* dev_page = "http://127.0.0.1:1420/";
  struct Case {
    bool development;
    const char* page;  // what the control window loads
    bool external;
    const char* env;
  };
  for (auto c : {Case{false, "index.html", false, "PROD"}, Case{true, "http://127.0.0.1:1420/index.html", true, "DEV"}}) {
    SCOPED_TRACE(c.development ? "development" : "release");
    Context ctx = context::generated_context({}, c.development);
    ASSERT_EQ(ctx.windows.size(), 1u);
    auto options = options_for(ctx.windows[0], ctx.dev_server);
    EXPECT_EQ(options.url, c.page);
    EXPECT_EQ(options.external, c.external);
    EXPECT_EQ(environment_label(ctx), c.env);
    const bool local = is_local_page(dev_page, "veyrola", ctx.dev_server);
    EXPECT_EQ(local, c.development);
    EXPECT_EQ(bool(judge_command(ctx.grants, "plugin:app|version", "control", local)), c.development);
    EXPECT_EQ(bool(judge_command(ctx.grants, "app_env", "control", local)), c.development);
  }
}

}  // namespace
}  // namespace veyrola::shell
