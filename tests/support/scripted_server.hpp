#pragma once
// A loopback TCP server for tests that answers each connection with a scripted sequence of raw
// writes and pauses, so a test controls exactly what a client sees (split bodies, silence, a
// connection cut mid-body). It records each request's head and body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace veyrola::testing {

struct Pause {
  std::chrono::milliseconds duration;
};
// Runs on the server's thread between two writes (a test waits there for the client to catch up).
struct Call {
  std::function<void()> run;
};
using Step = std::variant<std::string, Pause, Call>;  // bytes to write, a pause, or a call

class ScriptedServer {
 public:
  // `script` gives the steps for a request (its raw head + body as received).
  explicit ScriptedServer(std::function<std::vector<Step>(const std::string& request)> script);
  ~ScriptedServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<std::string> requests() const;

  // A whole response with a Content-Length.
  static std::string response(int status, const std::string& reason, const std::string& body,
                              const std::string& extra_headers = "");

 private:
  void serve();
  std::function<std::vector<Step>(const std::string&)> script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
};

}  // namespace veyrola::testing
