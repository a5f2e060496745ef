#pragma once
// Runs the stand-in service (tests/service/service.py) on a free loopback port for a test and
// drives it through its control API.
#include <string>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace veyrola::testing {

class StandInService {
 public:
  // Starts it and waits until it listens. With a state file it keeps its sessions and what the
  // control API set there, and a stand-in started with the same file takes them up again.
  explicit StandInService(const std::string& state_file = {});
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;  // "http://127.0.0.1:<port>"

  // Queues one answer for the next request of plan["path"] (see service.py).
  void next(const nlohmann::json& plan);
  void set(const nlohmann::json& plan);
  void release(const std::string& path);  // lets a held request of that path answer
  void reset();
  nlohmann::json log();  // the requests seen, oldest first
  // Waits (polling the log) until a request of `path` has arrived.
  bool wait_for_request(const std::string& path);

 private:
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body);
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace veyrola::testing
