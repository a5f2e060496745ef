// The single-instance guard in-process: the running instance is this test, a later start is a
// thread handing over through the socket, and a crashed instance is a socket file nobody serves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/tray.hpp"
#include "harness.hpp"
#include "shell/gtk/single_instance.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using shell::gtk::SingleInstance;
using testing::GtkHarness;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "veyrola-si-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

using shell::gtk::HandOver;

// Hands over from another thread while this one runs the main loop, as the running instance does.
Status hand_over_while_pumping(const fs::path& dir, const std::vector<std::string>& argv, const std::string& cwd,
                               const std::string& startup_id = "_TIME1") {
  Status result = fail("not run");
  bool done = false;
  std::thread t([&] {
    result = shell::gtk::hand_over(dir, "com.example.test", {argv, cwd, startup_id});
    done = true;
  });
  GtkHarness::pump_until([&] { return done; });
  t.join();
  return result;
}

TEST(SingleInstance, ALaterStartHandsOverItsArgumentsWorkingFolderAndStartupId) {
  GtkHarness::app();
  TempDir dir;
  std::vector<HandOver> handed;
  auto first = SingleInstance::take(dir.path, "com.example.test", [&](HandOver hand) { handed.push_back(std::move(hand)); });
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);

  auto second = SingleInstance::take(dir.path, "com.example.test", nullptr);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr) << "the guard is held";

  const std::vector<std::string> argv{"veyrola", "--x", "", "with space", "ünï"};
  ASSERT_TRUE(hand_over_while_pumping(dir.path, argv, "/some/folder", "launcher-42-host-veyrola-0_TIME1234").has_value());
  ASSERT_TRUE(hand_over_while_pumping(dir.path, {"veyrola"}, "/", "").has_value());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return handed.size() == 2; }));
  EXPECT_EQ(handed[0].argv, argv);
  EXPECT_EQ(handed[0].cwd, "/some/folder");
  EXPECT_EQ(handed[0].startup_id, "launcher-42-host-veyrola-0_TIME1234");
  EXPECT_EQ(handed[1].argv, std::vector<std::string>{"veyrola"});
  EXPECT_EQ(handed[1].startup_id, "");

  // Letting go removes the socket; the next start becomes the instance.
  fs::path socket = (*first)->socket_path();
  first->reset();
  EXPECT_FALSE(fs::exists(socket));
  auto next = SingleInstance::take(dir.path, "com.example.test", nullptr);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(*next, nullptr);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceDoesNotBlockTheNextStart) {
  GtkHarness::app();
  TempDir dir;
  // What a killed instance leaves: a bound socket file that nobody serves.
  fs::path stale = dir.path / "com.example.test.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(stale));

  int calls = 0;
  auto instance = SingleInstance::take(dir.path, "com.example.test", [&](HandOver) { ++calls; });
  ASSERT_TRUE(instance.has_value()) << instance.error();
  ASSERT_NE(*instance, nullptr);
  ASSERT_TRUE(hand_over_while_pumping(dir.path, {"veyrola"}, "/").has_value());
  EXPECT_TRUE(GtkHarness::pump_until([&] { return calls == 1; }));
}

TEST(SingleInstance, TheRunningInstanceEmitsBackToSettings) {
  auto& app = GtkHarness::app();
  std::vector<shell::Json> actions;
  app.listen("hotkey-action", [&](const shell::Json& payload) { actions.push_back(payload); });
  TempDir dir;
  auto instance = SingleInstance::take(dir.path, "com.example.test", [&app](HandOver hand) {
    app::on_second_instance(app, std::move(hand.argv), std::move(hand.cwd));
  });
  ASSERT_TRUE(instance.has_value() && *instance);
  ASSERT_TRUE(hand_over_while_pumping(dir.path, {"veyrola", "--anything"}, "/tmp").has_value());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !actions.empty(); }));
  EXPECT_EQ(actions, std::vector<shell::Json>{"BackToSettings"});
}

// A later start that arrives while this one is still starting is served once the setup hook has
// returned (the control window it asks for needs what the hook builds), and later ones at once.
TEST(SingleInstance, AStartDuringStartUpWaitsForTheSetupHook) {
  GtkHarness::app();
  std::vector<std::string> events;
  shell::Builder builder;
  builder.setup([&](shell::App&) -> Status {
    events.push_back("setup");
    return {};
  });
  builder.single_instance([&](shell::App&, std::vector<std::string> argv, std::string) {
    events.push_back("served " + argv.back());
  });
  shell::Context ctx;
  ctx.identifier = "com.example.test";
  shell::gtk::GtkShellApp starting(std::move(builder), std::move(ctx));
  TempDir dir;
  auto instance = SingleInstance::take(dir.path, "com.example.test", [&](HandOver hand) {
    events.push_back("arrived " + hand.argv.back());
    starting.on_other_start(std::move(hand));
  });
  ASSERT_TRUE(instance.has_value() && *instance);

  ASSERT_TRUE(hand_over_while_pumping(dir.path, {"veyrola", "early"}, "/").has_value());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"arrived early"});

  starting.finish_start();
  EXPECT_EQ(events, (std::vector<std::string>{"arrived early", "setup", "served early"}));
  ASSERT_TRUE(hand_over_while_pumping(dir.path, {"veyrola", "late"}, "/").has_value());
  ASSERT_TRUE(GtkHarness::pump_until([&] { return events.size() == 5; }));
  EXPECT_EQ(events, (std::vector<std::string>{"arrived early", "setup", "served early", "arrived late", "served late"}));
}

TEST(SingleInstance, NoInstanceMeansTheHandOverFails) {
  TempDir dir;
  auto result = shell::gtk::hand_over(dir.path, "com.example.test", {{"veyrola"}, "/", "_TIME1"});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("cannot reach the running instance"), std::string::npos) << result.error();
}

// The lock file held the way a running instance holds it, by a process that serves no socket.
struct HeldLock {
  explicit HeldLock(const fs::path& dir) : fd(::open((dir / "com.example.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// A start that finds the lock held by a process that never answers must not end as if it had been
// served; one that meets an instance just ending (socket gone, lock not yet) runs itself.
TEST(SingleInstance, AStartNobodyTakesFailsAndOneMeetingAnEndingInstanceRuns) {
  TempDir dir;
  const HandOver hand{{"veyrola"}, "/", "_TIME1"};
  {
    HeldLock stuck(dir.path);
    auto result = shell::gtk::take_or_hand_over(dir.path, "com.example.test", nullptr, hand);
    ASSERT_FALSE(result.has_value()) << "reported as handed over";
    EXPECT_NE(result.error().find("cannot reach the running instance"), std::string::npos) << result.error();
  }
  HeldLock ending(dir.path);
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ending.release();
  });
  auto result = shell::gtk::take_or_hand_over(dir.path, "com.example.test", nullptr, hand);
  ends.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_NE(*result, nullptr) << "the start should have become the instance";
}

}  // namespace
}  // namespace veyrola
