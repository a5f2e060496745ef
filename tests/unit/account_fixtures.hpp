#pragma once
// Shared pieces of the account tests: a fake desktop with AppState, the log captured in a file,
// and the stand-in service.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "services/service_request.hpp"
#include "support/fake_shell.hpp"
#include "support/log.hpp"
#include "support/stand_in.hpp"

namespace veyrola::testing {

// Records every log line of the test in a private file.
class LogCapture {
 public:
  LogCapture() {
    dir_ = std::filesystem::temp_directory_path() / ("vyr-log-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
    std::filesystem::create_directories(dir_);
    log::Config c;
    c.file = dir_ / "veyrola.log";
    c.to_stdout = false;
    log::init(c);
  }
  ~LogCapture() {
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string text() {
    log::flush();
    std::ifstream in(dir_ / "veyrola.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines of the auth target, each as "LEVEL message".
  std::vector<std::string> auth_lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("[veyrola_lib::auth][");
      if (at == std::string::npos) continue;
      auto rest = line.substr(at + 20);
      auto close = rest.find("] ");
      out.push_back(rest.substr(0, close) + " " + rest.substr(close + 2));
    }
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

struct AccountTest : ::testing::Test {
  FakeApp app;
  app::AppState state{app::Settings{}};
  LogCapture logs;

  std::optional<std::string> stored() { return app.keyring.secret("com.korvane.veyrola", "session_jws"); }
  void store(const std::string& token) { app.keyring.items[{"com.korvane.veyrola", "session_jws"}] = token; }
  void remember(std::optional<std::string> token) { *state.session_jws.lock() = std::move(token); }
  std::optional<std::string> remembered() { return *state.session_jws.lock(); }
  // Marks a guarded field as poisoned the way a failing holder does.
  template <class T>
  static void poison(Guarded<T>& field) {
    try {
      auto g = field.lock();
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
  }
};

// The stand-in service, started once for a whole suite.
struct ServiceTest : AccountTest {
  static inline std::unique_ptr<StandInService> service;
  static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
  static void TearDownTestSuite() { service.reset(); }
  void SetUp() override { service->reset(); }
  services::ServiceOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return {service->endpoint(), timeout};
  }
};

}  // namespace veyrola::testing
