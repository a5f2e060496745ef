// The process's fatal paths: the panic hook, the context thread, and the log file's size rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/lib.hpp"
#include "support/log.hpp"
#include "support/panic.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;

// Joins the process id with the running test's name, so parallel runs and differently named tests
// do not share a folder. It needs a running test, because current_test_info() is null outside one.
// Clearing the path first drops what an earlier process with the same id left.
fs::path temp_dir() {
  auto dir = fs::temp_directory_path() / ("veyrola-test-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads byte for byte. A file that cannot be opened gives an empty text rather than an error, so a
// missing log shows up in the expectations on its contents.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LogFile : public ::testing::Test {
 protected:
  // Runs after an early ASSERT too, so an open log does not pass into the next test.
  void TearDown() override { log::shutdown(); }
  // Declared before `file`, whose initializer uses it. The logs folder below it is not made here:
  // a test makes it when it plants something, otherwise log::init has to.
  fs::path dir = temp_dir();
  fs::path file = dir / "logs" / "veyrola.log";
};

TEST_F(LogFile, WritesOneLinePerRecordToTheFile) {
  log::init({.file = file, .to_stdout = false});
  log::info(log::target::lib, "Veyrola v{} [{}] starting", "2.0.9", "PROD");
  log::debug(log::target::settings, "settings: {}", "x");
  log::trace(log::target::lib, "not at Debug level");
  // The pattern has to match the whole text, so the two expected lines also prove that the trace
  // record was left out.
  auto text = read_file(file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[veyrola_lib\]\[INFO\] Veyrola v2\.0\.9 \[PROD\] starting\n)"
                                                R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[veyrola_lib::settings\]\[DEBUG\] settings: x\n)")))
      << text;
}

TEST_F(LogFile, FileAtTheLimitAtStartIsBegunAnew) {
  fs::create_directories(file.parent_path());
  // The same number as max_bytes in the Builder test below; a file of exactly that length counts
  // as full. The new record holds no 'x', so that letter can stand for the old contents.
  std::ofstream(file) << std::string(40'000, 'x');
  log::init({.file = file, .to_stdout = false});
  log::info(log::target::lib, "first");
  auto text = read_file(file);
  EXPECT_TRUE(text.ends_with("[veyrola_lib][INFO] first\n"));
  EXPECT_EQ(text.find('x'), std::string::npos);
}

TEST_F(LogFile, FileBelowTheLimitAtStartIsKept) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "old\n";
  log::init({.file = file, .to_stdout = false});
  log::info(log::target::lib, "new");
  EXPECT_TRUE(read_file(file).starts_with("old\n"));
}

TEST_F(LogFile, RecordThatWouldPassTheLimitStartsANewFile) {
  log::init({.file = file, .max_bytes = 200, .to_stdout = false});
  log::info(log::target::lib, "{}", std::string(100, 'a'));  // ~139 bytes with its prefix
  log::info(log::target::lib, "{}", std::string(100, 'b'));  // would make ~278
  auto text = read_file(file);
  // Starting a new file drops the earlier record from this path; the count of one newline then
  // shows that the second record stands there alone.
  EXPECT_EQ(text.find(std::string(100, 'a')), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find(std::string(100, 'b')), std::string::npos);
}

TEST_F(LogFile, RecordLongerThanTheLimitIsStillWrittenWhole) {
  log::init({.file = file, .max_bytes = 200, .to_stdout = false});
  log::info(log::target::lib, "short");
  // Even an empty file could not hold this record within 200 bytes. It displaces "short", is
  // written uncut, and leaves the file past the limit, so the next record begins another file and
  // no 'z' remains.
  log::info(log::target::lib, "{}", std::string(500, 'z'));
  auto text = read_file(file);
  EXPECT_EQ(text.find("short"), std::string::npos);
  EXPECT_NE(text.find(std::string(500, 'z') + "\n"), std::string::npos);
  log::info(log::target::lib, "after");
  EXPECT_EQ(read_file(file).find('z'), std::string::npos);
}

// Whatever stands at the log's name that is not a plain file is moved aside, never written
// through: a link planted to make the program append to another file, a folder, a FIFO (which
// would hold the start). The log begins anew and says so.
TEST_F(LogFile, WhatIsNotAPlainFileAtItsNameIsMovedAsideAndNeverWrittenThrough) {
  const fs::path victim = dir / "victim";
  struct Case {
    const char* what;
    std::function<void()> plant;
    fs::file_type kept_as;
  };
  const Case cases[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, file); }, fs::file_type::symlink},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", file); }, fs::file_type::symlink},
      {"a folder", [&] { fs::create_directories(file / "inside"); }, fs::file_type::directory},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, fs::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous round's log and .bad entry. remove_all deletes a link and not its
    // target, so `victim`, which lies outside this folder, stays.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(victim) << "not yours\n";
    c.plant();
    log::init({.file = file, .to_stdout = false});
    log::info(log::target::lib, "first");
    log::shutdown();
    EXPECT_EQ(read_file(victim), "not yours\n");
    // Opening a dangling link for writing would create its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // symlink_status does not follow links; plain status would also accept a link to a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::symlink_status(file.string() + ".bad").type(), c.kept_as);
    const auto text = read_file(file);
    EXPECT_NE(text.find("[veyrola_lib][WARN] log: " + file.string() + " was not a plain file; moved it aside as " +
                        file.string() + ".bad and began a new log\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("[veyrola_lib][INFO] first\n")) << text;
  }
}

using PanicDeathTest = LogFile;

TEST_F(PanicDeathTest, PanicOnAnotherThreadIsLoggedAndEndsWith101) {
  ::testing::FLAGS_gtest_death_test_style = "fast";  // the child shares the fixture's paths
  const fs::path log_file = file;
  // The statement runs in a forked child. Re-executing the test binary instead would give the
  // child another process id and so another temp_dir(). Log lines on standard output do not
  // disturb the empty pattern, which is matched against standard error.
  EXPECT_EXIT(
      {
        install_panic_hook();
        log::init({.file = log_file, .to_stdout = true});
        std::thread([] { panic("boom on a worker"); }).join();
      },
      ::testing::ExitedWithCode(101), "^$");  // nothing on standard error
  auto text = read_file(log_file);
  EXPECT_NE(text.find("[veyrola_lib][ERROR] PANIC: tests/unit/startup_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(":\nboom on a worker\n"), std::string::npos) << text;
  // One record's prefix has four opening brackets, for date, time, target and level; a second
  // record would bring the count to eight.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 4) << "exactly one record";
}

TEST_F(PanicDeathTest, PanicBeforeLoggingLeavesNoRecordAnywhere) {
  ::testing::FLAGS_gtest_death_test_style = "fast";  // the child shares the fixture's paths
  // Logging is not started in this child, yet the exit code is the same and standard error stays
  // empty.
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] { panic("too early"); }).join();
      },
      ::testing::ExitedWithCode(101), "^$");
}

TEST_F(PanicDeathTest, FailingContextPrintsOneLineAndEndsWith101WithoutLogRecord) {
  ::testing::FLAGS_gtest_death_test_style = "fast";  // the child shares the fixture's paths
  // The anchored pattern admits the one line about the context and nothing else, so the panic's
  // own message must not reach standard error.
  EXPECT_EXIT(
      {
        install_panic_hook();
        app::build_context_on_big_stack([]() -> shell::Context { panic("context data is unusable"); });
      },
      ::testing::ExitedWithCode(101), "^generated context failed during creation\n$");
  EXPECT_FALSE(fs::exists(file));
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The size is read inside the callable because that is what runs on the new thread; asked for
  // after the call, it would be the test's own stack.
  auto ctx = app::build_context_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Context c;
    c.identifier = "id";
    return c;
  });
  EXPECT_EQ(ctx.identifier, "id");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// The order decides which start may touch the log file: a second start hands over and ends in the
// single-instance guard, before the logging facility opens the file.
TEST(Builder, FacilitiesInTheirOrderWithTheirSettings) {
  const shell::Builder b = app::make_builder();
  using F = shell::Facility;
  // Each facility with what the builder holds for it, in the order they are set up.
  auto row = [&](F f) -> std::string {
    const auto& l = b.logging;
    // A row joins a facility with its settings, so comparing the list checks order, number and
    // settings together. Without a default, the compiler can warn when an enumerator is added
    // without a row.
    switch (f) {
      case F::SingleInstance: return b.on_second_instance ? "single instance, handler" : "single instance, no handler";
      case F::Logging:
        return fmt::format("logging, file={} max_bytes={} stdout={} min_debug={} platform={}", l.file.string(),
                           l.max_bytes, l.to_stdout, l.min_level == log::Level::Debug, l.platform_records);
      case F::Store: return "store";
      case F::Opener: return "opener";
      case F::GlobalShortcut: return "global shortcut";
      case F::Autostart: return fmt::format("autostart, args=[{}]", fmt::join(b.autostart_args, " "));
      case F::Updater: return "updater";
      case F::Process: return "process";
    }
    return "unknown";
  };
  std::vector<std::string> actual;
  for (F f : b.facilities) actual.push_back(row(f));
  EXPECT_EQ(actual, (std::vector<std::string>{
                        "single instance, handler",
                        "logging, file=veyrola.log max_bytes=40000 stdout=true min_debug=true platform=true",
                        "store",
                        "opener",
                        "global shortcut",
                        "autostart, args=[]",
                        "updater",
                        "process",
                    }));
  EXPECT_TRUE(b.setup_hook);
  EXPECT_TRUE(b.invoke_handler);
}

}  // namespace
}  // namespace veyrola
