// How the process ends: the tray's "Quit" and a close request on the control window while an
// overlay window exists. Each scenario runs in a fresh child process (this binary, one disabled
// test selected), since ending the process is the point.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/lib.hpp"
#include "app/tray.hpp"
#include "harness.hpp"
#include "support/log.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using testing::GtkHarness;

constexpr const char* kDirVariable = "VEYROLA_EXIT_TEST_DIR";

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "veyrola-exit-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Runs one scenario in a child process; answers its exit code (-1: it did not exit normally).
int run_scenario(const std::string& name, const fs::path& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kDirVariable, dir.c_str(), 1);
    std::string filter = "--gtest_filter=DISABLED_ExitScenario." + name;
    ::execl("/proc/self/exe", "veyrola_integration", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child's side: a control window with the close handler of start-up and an overlay window.
struct Scene {
  Scene() : dir(std::getenv(kDirVariable) ? std::getenv(kDirVariable) : "") {
    log::Config c;
    c.file = dir / "veyrola.log";
    c.to_stdout = false;
    log::init(c);
    auto& a = GtkHarness::app();
    for (const char* label : {"control", "overlay"}) {
      shell::WebviewWindowOptions o;
      o.label = label;
      o.url = "index.html";
      auto w = a.build_window(o);
      if (!w) std::_Exit(3);
      GtkHarness::wait_loaded(**w);
    }
    a.get_window("control")->on_window_event([&a](shell::WindowEvent e) { app::on_control_window_event(a, e); });
    a.get_window("overlay")->on_window_event([d = dir](shell::WindowEvent e) {
      if (e == shell::WindowEvent::Destroyed) std::ofstream(d / "overlay-destroyed") << "yes";
    });
  }
  fs::path dir;
};

TEST(DISABLED_ExitScenario, Quit) {
  Scene scene;
  app::on_tray_menu_event(GtkHarness::app(), "quit");
  std::_Exit(4);  // not reached when "Quit" ends the process
}

TEST(DISABLED_ExitScenario, CloseControl) {
  Scene scene;
  auto control = std::dynamic_pointer_cast<shell::gtk::GtkShellWindow>(GtkHarness::app().get_window("control"));
  gtk_window_close(control->gtk_window());
  GtkHarness::pump_for(std::chrono::seconds(10));
  std::_Exit(4);
}

TEST(ExitPaths, TrayQuitEndsWithZeroWithoutTheCloseLineOrDestroyingTheOverlay) {
  TempDir dir;
  EXPECT_EQ(run_scenario("Quit", dir.path), 0);
  EXPECT_EQ(read(dir.path / "veyrola.log").find("control window close requested"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "overlay-destroyed"));
}

TEST(ExitPaths, ClosingTheControlWindowDestroysTheOverlayAndEndsWithZero) {
  TempDir dir;
  EXPECT_EQ(run_scenario("CloseControl", dir.path), 0);
  EXPECT_NE(read(dir.path / "veyrola.log").find("[veyrola_lib][INFO] control window close requested \u2014 quitting"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path / "overlay-destroyed"));
}

}  // namespace
}  // namespace veyrola
