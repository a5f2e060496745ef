#pragma once
// The engine's web processes under this process (WebKit names them so), by process id.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace veyrola::testing {

inline std::set<int> web_processes() {
  std::set<int> out;
  std::map<int, int> parent;
  std::map<int, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    // A process that has ended but is not yet reaped is gone already.
    if (stat[close + 2] == 'Z') continue;
    name[std::stoi(pid)] = stat.substr(open + 1, close - open - 1);
    parent[std::stoi(pid)] = std::atoi(stat.c_str() + close + 4);
  }
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (int p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == ::getpid()) out.insert(pid);
  }
  return out;
}

}  // namespace veyrola::testing
