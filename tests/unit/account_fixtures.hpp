#pragma once
// Shared pieces of the account tests: a fake desktop with AppState, the log captured in a file,
// and the stand-in service.
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "services/bootstrap.hpp"
#include "services/desktop_config.hpp"
#include "services/http.hpp"
#include "services/service_request.hpp"
#include "services/sign_in.hpp"
#include "support/completion.hpp"
#include "support/fake_shell.hpp"
#include "support/log.hpp"
#include "support/log_capture.hpp"
#include "support/stand_in.hpp"

namespace veyrola::testing {

// A stand-in browser: follows the URL and its redirects on a thread of its own.
inline std::future<Result<http::Response>> follow_in_browser(std::string_view url) {
  return std::async(std::launch::async, [u = std::string(url)] {
    http::Request r;
    r.url = u;
    r.timeout = std::chrono::seconds(20);
    return fetch(std::move(r));
  });
}

struct AccountTest : ::testing::Test {
  FakeApp app;
  app::AppState state{app::Settings{}};
  LogCapture logs;

  std::optional<std::string> stored() { return app.keyring.secret("com.korvane.veyrola", "session_jws"); }
  void store(const std::string& token) { app.keyring.items[{"com.korvane.veyrola", "session_jws"}] = token; }
  void remember(std::optional<std::string> token) { *state.session_jws.lock() = std::move(token); }
  std::optional<std::string> remembered() { return *state.session_jws.lock(); }
  // The account operations, each waited for to its answer.
  Result<shell::Json> get_config(const services::ServiceOptions& o) {
    return completed<shell::Json>([&](Done<shell::Json> done) { services::get_config(app.runtime(), state, o, std::move(done)); });
  }
  Result<shell::Json> bootstrap(const services::ServiceOptions& o) {
    return completed<shell::Json>([&](Done<shell::Json> done) { services::bootstrap(app, state, o, std::move(done)); });
  }
  Result<shell::Json> start_login(const services::SignInOptions& o) {
    return completed<shell::Json>([&](Done<shell::Json> done) { services::start_login(app, state, o, std::move(done)); });
  }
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
