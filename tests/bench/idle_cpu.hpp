#pragma once
// Idle-cost measurement shared by the idle benchmarks: CPU time (user + system) of a process and
// all its descendants (the WebKit web and network processes, bubblewrap and D-Bus proxies),
// measured over a window while the GTK main loop runs as it does in the program (blocking in
// poll, not spinning).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <glib.h>

namespace veyrola::bench {

// Per process: parent and CPU ticks (utime + stime) from /proc/<pid>/stat.
struct ProcStat {
  int ppid = 0;
  unsigned long long ticks = 0;
};

inline std::map<int, ProcStat> read_processes() {
  std::map<int, ProcStat> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // Fields after the command name: 3 state, 4 ppid, … 14 utime, 15 stime.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    ProcStat s;
    unsigned long long utime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 4) s.ppid = std::atoi(field.c_str());
      if (i == 14) utime = std::stoull(field);
      if (i == 15) s.ticks = utime + std::stoull(field);
    }
    out[pid] = s;
  }
  closedir(d);
  return out;
}

// `root` and every process below it.
inline std::set<int> process_tree(const std::map<int, ProcStat>& all, int root) {
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : all)
      if (tree.count(s.ppid) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

// Ticks of `root` and every process below it, keyed by pid.
inline std::map<int, unsigned long long> tree_ticks(int root) {
  auto all = read_processes();
  const auto tree = process_tree(all, root);
  std::map<int, unsigned long long> out;
  for (int pid : tree)
    if (auto it = all.find(pid); it != all.end()) out[pid] = it->second.ticks;
  return out;
}

// Runs the main loop for `duration` (blocking in poll as the program's own loop does).
inline void run_loop_for(std::chrono::milliseconds duration) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(static_cast<guint>(duration.count()), +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// Percent of one core that this process tree used while `wait` ran.
template <class Wait>
double tree_cpu_percent_while(Wait wait) {
  const int self = getpid();
  auto before = tree_ticks(self);
  auto t0 = std::chrono::steady_clock::now();
  wait();
  auto after = tree_ticks(self);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  unsigned long long used = 0;
  for (const auto& [pid, ticks] : after) {
    auto it = before.find(pid);
    used += ticks - (it != before.end() && it->second <= ticks ? it->second : 0);
  }
  return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// … while the main loop ran for `window` (from the main thread).
inline double tree_cpu_percent(std::chrono::milliseconds window) {
  return tree_cpu_percent_while([&] { run_loop_for(window); });
}

// … over `window`, from a thread beside a main loop that runs by itself.
inline double tree_cpu_percent_from_thread(std::chrono::milliseconds window) {
  return tree_cpu_percent_while([&] { std::this_thread::sleep_for(window); });
}

}  // namespace veyrola::bench
