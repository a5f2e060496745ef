#pragma once
// Sends the log to a private file for the life of the object and reads back its lines.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/log.hpp"

namespace veyrola::testing {

class LogCapture {
 public:
  LogCapture() {
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() / ("veyrola-log-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(n++) + ".log");
    std::filesystem::remove(path_);
    log::Config config;
    config.file = path_;
    config.max_bytes = 50'000'000;  // no rotation inside a test
    config.to_stdout = false;
    log::init(config);
  }
  ~LogCapture() {
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // Every line so far, as written ("[date][time][target][LEVEL] message").
  std::vector<std::string> lines() const {
    log::flush();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string text() const {
    std::string out;
    for (auto& line : lines()) out += line + "\n";
    return out;
  }
  // The lines of the auth target, each as "LEVEL message".
  std::vector<std::string> auth_lines() const {
    std::vector<std::string> out;
    const std::string tag = "[veyrola_lib::auth][";
    for (auto& line : lines()) {
      auto at = line.find(tag);
      if (at == std::string::npos) continue;
      auto rest = line.substr(at + tag.size());
      auto close = rest.find("] ");
      out.push_back(rest.substr(0, close) + " " + rest.substr(close + 2));
    }
    return out;
  }
  // The lines of one target and level, message only.
  std::vector<std::string> messages(std::string_view target, std::string_view level) const {
    std::vector<std::string> out;
    const std::string tag = "[" + std::string(target) + "][" + std::string(level) + "] ";
    for (auto& line : lines())
      if (auto at = line.find(tag); at != std::string::npos) out.push_back(line.substr(at + tag.size()));
    return out;
  }
  // Every record so far without its date and time: "[target][LEVEL] message".
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      auto at = line.find("][", line.find("][") + 2);
      out.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return out;
  }
  bool contains(const std::string& record) const {
    for (auto& r : records())
      if (r == record) return true;
    return false;
  }
  // Waits (up to `limit`) for a record that another thread writes.
  bool wait_for(const std::string& record, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (contains(record)) return true;
    return contains(record);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veyrola::testing
