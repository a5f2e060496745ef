/*
 * Starts a Python service as a child process, learns its port from the first line it prints, then
 * steers it over HTTP. The constructor blocks until that line or the end of the output arrives, so
 * a finished object has a port to call. The public control methods all go through control(), which
 * throws unless the answer has status 200. The destructor ends the child and waits for it.
 */
#include "stand_in.hpp"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "services/http.hpp"
#include "support/completion.hpp"

extern char** environ;

namespace veyrola::testing {

StandInService::StandInService(const std::string& state_file) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = std::string(VEYROLA_SOURCE_DIR) + "/tests/service/service.py";
  // Without an executable at the fixed path, posix_spawnp looks for python3 in PATH.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // These pointers borrow from `script` and `state_file`, which must stay unchanged until the
  // spawn returns.
  std::vector<char*> argv{const_cast<char*>(python), const_cast<char*>(script.c_str()), const_cast<char*>("--port"),
                          const_cast<char*>("0")};
  if (!state_file.empty()) {
    argv.push_back(const_cast<char*>("--state"));
    argv.push_back(const_cast<char*>(state_file.c_str()));
  }
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the read below would never see end of file from a child
  // that died early.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("could not start the stand-in service");
  }
  // The first line is "READY <port>".
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // "READY 40123" sets port_ to 40123; a child that exits first leaves an empty or partial line,
  // which fails here. A throwing constructor gets no destructor call, so the child is stopped and
  // reaped on the spot.
  if (std::sscanf(line.c_str(), "READY %d", &port_) != 1) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the stand-in service did not start: " + line);
  }
}

StandInService::~StandInService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the child so no zombie remains, and blocks until it has exited.
    waitpid(pid_, nullptr, 0);
  }
}

std::string StandInService::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

nlohmann::json StandInService::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  http::Request r;
  r.method = method;
  r.url = endpoint() + path;
  r.timeout = std::chrono::seconds(10);
  // Only a POST sends `body`; log() passes null, which goes unused.
  if (method == "POST") {
    r.body = body.dump();
    r.headers.emplace_back("Content-Type", "application/json");
  }
  auto res = fetch(std::move(r));
  if (!res || res->status != 200) throw std::runtime_error("stand-in control call failed: " + path);
  return nlohmann::json::parse(res->body);
}

void StandInService::next(const nlohmann::json& plan) { control("POST", "/__control/next", plan); }
void StandInService::set(const nlohmann::json& plan) { control("POST", "/__control/set", plan); }
void StandInService::release(const std::string& path) { control("POST", "/__control/release", {{"path", path}}); }
void StandInService::reset() { control("POST", "/__control/reset", nlohmann::json::object()); }
nlohmann::json StandInService::log() { return control("GET", "/__control/log", nullptr); }

bool StandInService::wait_for_request(const std::string& path) {
  // 500 rounds of 20 ms give about 10 seconds, plus the time of the log calls. A request logged
  // before this call counts too, and a failed log call throws instead of returning false.
  for (int i = 0; i < 500; ++i) {
    for (auto& e : log())
      if (e["path"] == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace veyrola::testing
