// The monitor list's XRandR queries when monitors come and go between two requests: an output
// that vanished is left out; the X error it causes never reaches GDK's handler, which would end
// the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "overlay/monitors.hpp"
#include "shell/gtk/display_paths.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace veyrola {
namespace {

using testing::GtkHarness;
using namespace std::chrono_literals;

std::vector<std::uint32_t> target_ids(const std::vector<shell::DisplayPath>& paths) {
  std::vector<std::uint32_t> ids;
  for (const auto& p : paths) ids.push_back(p.target_id);
  return ids;
}

TEST(MonitorNames, AnOutputUnpluggedSinceTheListWasReadIsLeftOut) {
  GtkHarness::app();
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
      XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)), XRRFreeScreenResources);
  ASSERT_TRUE(resources);
  const auto before = shell::gtk::read_display_paths(gdk_display, resources.get());

  // The list as it was read before an output went away: one id the server no longer knows.
  std::vector<RROutput> outputs(resources->outputs, resources->outputs + resources->noutput);
  outputs.insert(outputs.begin(), static_cast<RROutput>(0x1ffffff0));
  RROutput* real = resources->outputs;
  const int real_count = resources->noutput;
  resources->outputs = outputs.data();
  resources->noutput = static_cast<int>(outputs.size());
  const auto after = shell::gtk::read_display_paths(gdk_display, resources.get());
  resources->outputs = real;
  resources->noutput = real_count;

  EXPECT_EQ(target_ids(after), target_ids(before));
  EXPECT_TRUE(GtkHarness::app().display_paths().has_value());
}

// Runs under tests/support/with-two-monitors.sh: the second output is turned off and on again
// while the list is polled, as the control page polls it.
TEST(OverlayTwoMonitors, PollingTheListWhileAnOutputIsTurnedOffAndOn) {
  if (!std::getenv("VEYROLA_TWO_MONITORS")) GTEST_SKIP() << "needs the two-monitor display";
  auto& app = GtkHarness::app();
  Guarded<overlay::MonitorReport> last;
  auto count = [&] { return overlay::list_monitors(app, last).size(); };
  ASSERT_EQ(count(), 2u);
  for (const char* change : {"--off", "--mode 1280x720 --pos 1280x0"}) {
    SCOPED_TRACE(change);
    std::string command = std::string("xrandr --output DUMMY1 ") + change + " &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::size_t expected = std::string(change) == "--off" ? 1u : 2u;
    // Every answer during the change is a whole list; it settles on the new layout.
    EXPECT_TRUE(GtkHarness::pump_until([&] {
      auto n = count();
      EXPECT_TRUE(n == 1u || n == 2u) << n;
      return n == expected;
    }, 10s));
  }
}

}  // namespace
}  // namespace veyrola
