#pragma once
// What the program's bench (compare_app.cpp) and the floor (floor.cpp) measure the same way:
// time since the kernel started this process, the whole process tree's PSS, root-window pixels
// as the compositor shows them (read on a connection of the probe's own, so the measured main
// loop is never held up), XTest key presses, and the summary lines compare.sh reads.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "idle_cpu.hpp"
#include "page_call.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace veyrola::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Milliseconds since this process started, from the kernel's own record of its start.
inline double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return (uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

// A field ("Pss:", "Rss:") of a process's smaps_rollup, in KiB; 0 once the process is gone.
inline long rollup_kib(int pid, const std::string& field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (rollup >> key) {
    if (key == field) {
      long v = 0;
      rollup >> v;
      return v;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

// The process tree's memory by kind of process: this one ("ui"), WebKit's web processes ("web"),
// its network process ("network") and anything else below ("other"), PSS and RSS in MiB.
struct TreeMemory {
  std::map<std::string, double> pss, rss;
  static double sum(const std::map<std::string, double>& by_kind) {
    double total = 0;
    for (const auto& [kind, mib] : by_kind) total += mib;
    return total;
  }
  double total_pss() const { return sum(pss); }
  double total_rss() const { return sum(rss); }
};
inline TreeMemory tree_memory() {
  const int self = getpid();
  TreeMemory out;
  for (int pid : process_tree(read_processes(), self)) {
    std::ifstream comm_file("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(comm_file, comm);
    const std::string kind = pid == self                                  ? "ui"
                             : comm.rfind("WebKitWebProces", 0) == 0     ? "web"
                             : comm.rfind("WebKitNetworkPr", 0) == 0     ? "network"
                                                                          : "other";
    out.pss[kind] += static_cast<double>(rollup_kib(pid, "Pss:")) / 1024.0;
    out.rss[kind] += static_cast<double>(rollup_kib(pid, "Rss:")) / 1024.0;
  }
  return out;
}

// PSS of this process and every descendant (WebKit's web and network processes), in MiB.
inline double tree_pss_mib() { return tree_memory().total_pss(); }

// Root-window pixels through the compositor, on a display connection of its own.
class Screen {
 public:
  Screen() : d_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
  explicit operator bool() const { return d_ != nullptr; }

  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
    if (image) XDestroyImage(image);
    return p & 0xFFFFFF;
  }
  // A point of the page's plain background in a top-level window, in root coordinates: a tenth of
  // the way in from the top-left corner (the middle holds the mascot and the wordmark, whose
  // light pixels would never count as the page's colour).
  bool background_point_of(unsigned long xid, int& x, int& y) {
    ::Window root, child;
    int wx, wy;
    unsigned w, h, border, depth;
    if (!XGetGeometry(d_, xid, &root, &wx, &wy, &w, &h, &border, &depth)) return false;
    if (!XTranslateCoordinates(d_, xid, root, static_cast<int>(w / 10), static_cast<int>(h / 10), &x, &y, &child))
      return false;
    return true;
  }
  // Polls (every millisecond) until `done` holds or `limit` passes; answers whether it held.
  template <class F>
  bool wait(F done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // How many times a second the pixels of some columns of the screen change over `window`, and the
  // longest they stood still: for a page that keeps moving there, the frames that reach the screen
  // and the longest hold (polled every millisecond).
  struct Column {
    int x, y, height;
  };
  struct Motion {
    double per_second = 0;
    double longest_hold_ms = 0;
  };
  std::vector<unsigned long> columns_now(const std::vector<Column>& columns) {
    std::vector<unsigned long> pixels;
    for (const auto& c : columns)
      if (XImage* image = XGetImage(d_, DefaultRootWindow(d_), c.x, c.y, 1, static_cast<unsigned>(c.height), AllPlanes, ZPixmap)) {
        for (int row = 0; row < c.height; ++row) pixels.push_back(XGetPixel(image, 0, row));
        XDestroyImage(image);
      }
    return pixels;
  }
  // Waits until the columns change at all (a page shown and moving there); answers whether they did.
  bool moving(const std::vector<Column>& columns, std::chrono::milliseconds limit) {
    const auto first = columns_now(columns);
    return wait([&] { return columns_now(columns) != first; }, limit);
  }
  Motion motion(const std::vector<Column>& columns, std::chrono::milliseconds window) {
    auto column = [&] { return columns_now(columns); };
    auto last = column();
    int changes = 0;
    Motion m;
    const auto t0 = Clock::now();
    auto changed_at = t0;
    while (Clock::now() - t0 < window) {
      auto now = column();
      if (now != last) {
        ++changes;
        m.longest_hold_ms = std::max(m.longest_hold_ms, ms_since(changed_at));
        changed_at = Clock::now();
      }
      last = std::move(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m.longest_hold_ms = std::max(m.longest_hold_ms, ms_since(changed_at));
    m.per_second = changes / std::chrono::duration<double>(Clock::now() - t0).count();
    return m;
  }
  void press(KeySym sym) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XFlush(d_);
  }

 private:
  Display* d_;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size()));
  return v[std::min(v.size() - 1, i)];
}

// One figure per line, "name value", for compare.sh.
inline void figure(const std::string& name, double value) {
  std::printf("%s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

// The overlay test page: transparent but for a square in its top-left corner. The square takes the
// next of three colours at each load (counted in the page's local storage): a view that shows its
// last frame again before the new page has painted would otherwise pass for the new page. compare.sh
// serves the same page.
inline const std::string kOverlayPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<div id=\"mark\" style=\"position:absolute;left:0;top:0;width:64px;height:64px\"></div><script>"
    "const n=(Number(localStorage.getItem('loads'))||0)+1;localStorage.setItem('loads',n);"
    "mark.style.background=['#0000ff','#00ff00','#ff0000'][n%3];</script></body></html>";
inline bool is_overlay_mark(unsigned long pixel) { return pixel == 0x0000FF || pixel == 0x00FF00 || pixel == 0xFF0000; }
// The overlay page as last seen on screen: painted anew once its square shows a colour other than
// the last load's.
struct OverlayMark {
  unsigned long last = 0;
  bool painted_anew(unsigned long pixel) {
    if (!is_overlay_mark(pixel) || pixel == last) return false;
    last = pixel;
    return true;
  }
};
// A point inside the overlay's on-screen text ("MUTED", "OVERLAY DISABLED"…): the pill's own
// background below its top border, centred on the monitor, above the text line.
inline constexpr int kOsdX = 960, kOsdY = 42;
// Key (or call) to pixels: polls the root window until the pixel at (x, y) is no longer `before`;
// answers the milliseconds since `t0`, or -1 after `limit`.
inline double ms_until_changed(Screen& screen, int x, int y, unsigned long before, Clock::time_point t0,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  if (!screen.wait([&] { return screen.pixel(x, y) != before; }, limit)) return -1;
  return ms_since(t0);
}
// Waits until the pixel at (x, y) holds one value for `quiet` (an on-screen text has faded out).
inline unsigned long settled_pixel(Screen& screen, int x, int y, std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
  unsigned long last = screen.pixel(x, y);
  auto since = Clock::now();
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && Clock::now() - since < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (unsigned long p = screen.pixel(x, y); p != last) {
      last = p;
      since = Clock::now();
    }
  }
  return last;
}
// Idle CPU with the overlay on: the control window hidden, the page given time to load and settle.
inline void overlay_cpu_figure(const std::string& name) {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  figure("fig:" + name, tree_cpu_percent_from_thread(std::chrono::seconds(10)));
}

// Ends the run: the WebKit processes below this one first, so that a web process left behind
// (it outlives a process that ends this abruptly by several seconds, still painting its page)
// does not run into the next program's measures.
[[noreturn]] inline void exit_with_children(int code) {
  const int self = getpid();
  for (int pid : process_tree(read_processes(), self))
    if (pid != self) kill(pid, SIGKILL);
  std::_Exit(code);
}

// Percent of one core that the processes named in VEYROLA_BENCH_DESKTOP_PIDS (the X server and
// the compositor, set by compare.sh) used while `wait` ran; -1 when none are named.
template <class Wait>
double desktop_cpu_percent_while(Wait wait) {
  std::set<int> pids;
  if (const char* named = std::getenv("VEYROLA_BENCH_DESKTOP_PIDS")) {
    std::istringstream in(named);
    for (int pid = 0; in >> pid;) pids.insert(pid);
  }
  auto ticks = [&] {
    unsigned long long sum = 0;
    auto all = read_processes();
    for (int pid : pids)
      if (auto it = all.find(pid); it != all.end()) sum += it->second.ticks;
    return sum;
  };
  const auto before = ticks();
  const auto t0 = Clock::now();
  wait();
  const auto used = ticks() - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (pids.empty()) return -1;
  return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// The overlay with a page that keeps moving (the stand-in's sticker page): the process tree's CPU,
// what the X server and the compositor spent beside it in the same 10 s, then the frames that
// reached the screen and the longest hold in 10 s, read from columns through two stickers (the
// first and the third, which swing out of step: 10 % and 70 % in, 20 % and 25 % down a
// 1920 × 1080 overlay; each rocks by 20 px). A figure of CPU alone would reward a path that shows
// fewer frames, or that leaves its work to the X server.
inline const std::vector<Screen::Column> kStickerColumns = {{240, 180, 170}, {1392, 234, 170}};
inline void moving_overlay_figures(const std::string& name) {
  const auto& stickers = kStickerColumns;
  // On screen and moving first (its first frame can take a while on a loaded machine), then settled.
  if (!Screen().moving(stickers, std::chrono::seconds(60))) std::fprintf(stderr, "the moving page never moved on screen\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double tree = 0;
  const double desktop = desktop_cpu_percent_while([&] { tree = tree_cpu_percent_from_thread(std::chrono::seconds(10)); });
  figure("fig:" + name + "_cpu", tree);
  if (desktop >= 0) figure("fig:" + name + "_desktop_cpu", desktop);
  const auto motion = Screen().motion(stickers, std::chrono::seconds(10));
  figure("fig:" + name + "_fps", motion.per_second);
  figure("fig:" + name + "_hold_ms", motion.longest_hold_ms);
}

// Whether a pixel is the control page's (its colours are purples and blues) rather than the
// empty window's light grey or white.
inline bool is_control_page_pixel(unsigned long p) {
  const unsigned long r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return b > g + 0x20 && b > r;
}

// Page-side loop of `n` sequential calls; answers the total in ms. `call` is a JS expression
// yielding a promise of one round trip.
inline std::string calls_script(const std::string& call, int n) {
  return "const t0 = performance.now(); for (let i = 0; i < " + std::to_string(n) + "; i++) { await (" + call +
         "); } return performance.now() - t0;";
}

// Ends the page's animations (until its styles start new ones), so that a measure can be taken
// again without the page's own frames: on the CPU rendering path each frame is painted on the web
// process's main thread, which the page's calls then wait for. Answers how many are left.
inline const std::string kStopPageLoops =
    "document.getAnimations().forEach((a) => a.cancel()); await new Promise((r) => setTimeout(r, 200)); "
    "return document.getAnimations().length;";

}  // namespace veyrola::bench
