// Start-up benchmark (not a test): the time from process start until the control page's script
// has run (the page has mounted into #app), and the peak resident memory of the whole process
// tree (the WebKit helper processes included) over the first seconds.
// Run under a desktop session: tests/support/with-desktop.sh build/tests/startup_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/lib.hpp"
#include "context/context.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "idle_cpu.hpp"

namespace {

// Seconds since this process started, from the kernel's own record of its start.
double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The second field of the line is the command name in parentheses, which may itself contain
  // spaces or a ')'. Cutting after the last ')' and the space behind it makes field 3 the first
  // word left to read.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // `i` starts at 3 so that it equals the field number in the kernel's numbering; field 22 is the
  // start time in clock ticks since boot.
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  // Both times count from boot, so their difference is the process's age: an uptime of 1000.50 s
  // and 100000 start ticks at 100 ticks a second give 0.50 s.
  return uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Adds up VmRSS over the tree, so a page shared by several processes counts once for each of them.
// A process that ended after the listing has no status file to open and adds nothing.
long tree_rss_kib(int root) {
  const auto tree = veyrola::bench::process_tree(veyrola::bench::read_processes(), root);
  long total = 0;
  for (int pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        long kib = 0;
        status >> kib;
        total += kib;
        break;
      }
      status.ignore(4096, '\n');
    }
  }
  return total;
}

}  // namespace

int main() {
  using namespace veyrola;
  auto ctx = app::build_context_on_big_stack([] { return context::generated_context(context::embedded_assets()); });
  shell::Builder builder;
  auto* app = new shell::gtk::GtkShellApp(std::move(builder), ctx);
  std::fprintf(stderr, "context %.0f ms\n", seconds_since_process_start() * 1000);
  app->start();
  std::fprintf(stderr, "shell started %.0f ms\n", seconds_since_process_start() * 1000);
  auto window = app->build_window(shell::options_for(ctx.windows.at(0)));
  if (!window) {
    std::fprintf(stderr, "cannot build the control window: %s\n", window.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "window built %.0f ms\n", seconds_since_process_start() * 1000);
  // Progress goes to stderr, which keeps stdout to the two result lines.
  g_signal_connect(dynamic_cast<shell::gtk::GtkShellWindow&>(**window).web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) { std::fprintf(stderr, "load event %d at %.0f ms\n", (int)e, seconds_since_process_start() * 1000); }), nullptr);
  auto* view = dynamic_cast<shell::gtk::GtkShellWindow&>(**window).web_view();

  bool mounted = false, pending = false;
  double mounted_at = 0;
  long peak = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!mounted && std::chrono::steady_clock::now() < give_up) {
    // One evaluation is in flight at a time. Its callback runs inside g_main_context_iteration
    // below, on this thread, so plain bools are enough. A failed evaluation gives a null value,
    // leaves `mounted` false and clears `pending`, and the next turn asks again.
    if (!pending) {
      pending = true;
      webkit_web_view_evaluate_javascript(
          view, "!!(document.getElementById('app') && document.getElementById('app').childElementCount > 0)", -1,
          nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* flags = static_cast<std::pair<bool*, bool*>*>(data);
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (v && jsc_value_to_boolean(v)) *flags->first = true;
            if (v) g_object_unref(v);
            *flags->second = false;
            // The pair is on the heap because the evaluation outlives the statement that starts
            // it; the callback is its last user.
            delete flags;
          },
          new std::pair<bool*, bool*>(&mounted, &pending));
    }
    // Without blocking, so the 20 s limit is still checked when no event arrives.
    g_main_context_iteration(nullptr, FALSE);
    if (mounted) mounted_at = seconds_since_process_start();
  }
  if (!mounted) {
    std::fprintf(stderr, "the page did not mount within 20 s\n");
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  auto next_sample = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() >= next_sample) {
      peak = std::max(peak, tree_rss_kib(getpid()));
      // The schedule moves in fixed steps from its start, so a late sample is followed by the next
      // one sooner and the average rate holds.
      next_sample += std::chrono::milliseconds(50);
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  std::printf("startup_to_page_script_ms %.0f\npeak_tree_rss_mib %.1f\n", mounted_at * 1000.0, peak / 1024.0);
  // std::_Exit does not flush stdio, so without this the results could be lost when stdout is a
  // pipe or a file.
  std::fflush(stdout);
  std::_Exit(0);
}
