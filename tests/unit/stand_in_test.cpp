// The stand-in service with a state file, as the demo run starts it: a session made by a real
// sign-in is still known after the stand-in is started again, and a control reset forgets it for
// good. (Tests start it without a file; each then has a service of its own.)
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_fixtures.hpp"
#include "support/uuid.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::StandInService;

struct StandInState : testing::AccountTest {
  fs::path folder = fs::temp_directory_path() / ("stand-in-state-" + random_uuid_v4());
  std::string file = (folder / "stand-in.json").string();
  std::unique_ptr<StandInService> service;

  StandInState() { fs::create_directories(folder); }
  ~StandInState() override {
    service.reset();
    fs::remove_all(folder);
  }
  void restart() {
    service.reset();  // stopped before the next one starts, as scripts/run does
    service = std::make_unique<StandInService>(file);
  }
  services::ServiceOptions options() { return {service->endpoint(), 10s}; }
  // The bootstrap's answer with the program's session, or its error.
  std::string bootstrap_answer() {
    auto r = bootstrap(options());
    return r ? "signed in as " + r->at("displayName").get<std::string>() : r.error();
  }
};

TEST_F(StandInState, ASessionOutlivesARestartUntilAResetForgetsIt) {
  restart();
  std::future<Result<http::Response>> browser;
  app.opener_.on_open = [&](std::string_view url) -> Status {
    browser = testing::follow_in_browser(url);
    return {};
  };
  services::SignInOptions sign_in;
  sign_in.service = options();
  auto signed_in = start_login(sign_in);
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_TRUE(browser.valid());
  browser.wait();
  service->set({{"bootstrap", {{"overlayUrl", "http://o/"}, {"zorbelUrl", "z"}, {"displayName", "Kept"}, {"userId", "1"}}}});
  ASSERT_EQ(bootstrap_answer(), "signed in as Kept");

  restart();
  EXPECT_EQ(bootstrap_answer(), "signed in as Kept");

  service->reset();
  EXPECT_THAT(bootstrap_answer(), HasSubstr("bootstrap returned 401 Unauthorized"));
  restart();
  EXPECT_THAT(bootstrap_answer(), HasSubstr("bootstrap returned 401 Unauthorized"));
}

// A state file that cannot be read is set aside, not lost, and the stand-in starts without it.
TEST_F(StandInState, AnUnreadableFileIsKeptAsideAndTheStandInStartsAfresh) {
  for (const std::string content : {"not json", "[1, 2]", R"({"tokens": 5})"}) {
    SCOPED_TRACE(content);
    fs::remove(file + ".bad");
    std::ofstream(file) << content;
    restart();
    remember("vyr.some.token");
    EXPECT_THAT(bootstrap_answer(), HasSubstr("bootstrap returned 401 Unauthorized"));
    std::ifstream bad(file + ".bad");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), content);
  }
}

}  // namespace
}  // namespace veyrola
