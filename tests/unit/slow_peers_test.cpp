// Many slow peers at once, through the dispatcher: sign-ins that wait for a person and services
// that never answer hold no thread, so a cached configuration, an overlay toggle and a further
// sign-in are still served straight away.
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "services/online_settings.hpp"
#include "services/sign_in.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"
#include "support/silent_server.hpp"

namespace veyrola::testing {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Polls until `done` holds or the deadline passes.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(5ms))
    if (done()) return true;
  return done();
}

// Plays the browser's callback on a loopback port: the answer's first line, or an empty text.
std::string call_back(int port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
  if (ec) return "";
  asio::write(s, asio::buffer(std::string("GET /?code=abc HTTP/1.1\r\n\r\n")), ec);
  std::string got;
  asio::read(s, asio::dynamic_buffer(got), ec);  // the listener closes after its answer
  return got.substr(0, got.find("\r\n"));
}

class SlowPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(state);
    services::SignInOptions sign_in;  // the real 180-second wait for the person
    sign_in.service = {silent.url(), 30s};
    app.manage(std::make_shared<services::SignInOptions>(sign_in));
    app.manage(std::make_shared<services::ServiceOptions>(sign_in.service));
    app.manage(std::make_shared<services::OnlineSettings>(
        services::OnlineSettings{.analytics_endpoint = silent.url(), .update_base = silent.url(), .service_host = "svc.test"}));
    // An updater key, so the update check goes to the (silent) service rather than being switched off.
    app.ctx.plugins["updater"] = {{"pubkey", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}};
    *state->desktop_config.lock() = app::DesktopConfig{.mixpanel_token = "t", .feature_flags = {{"analytics_enabled", true}}};
    *state->session_jws.lock() = "tok";
    app.opener_.on_open = [this](std::string_view url) -> Status {
      std::smatch m;
      std::string u(url);
      if (std::regex_search(u, m, std::regex("[?&]port=(\\d+)"))) {
        std::lock_guard lock(mutex);
        ports.push_back(std::stoi(m[1]));
      }
      return {};
    };
  }

  std::shared_ptr<RecordingResponder> call(const std::string& command, Json args = Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_invoke(command, std::move(args), responder);
    EXPECT_TRUE(app::invoke_handler(app, invoke)) << command;
    return responder;
  }
  std::size_t browsers_opened() {
    std::lock_guard lock(mutex);
    return ports.size();
  }
  int last_port() {
    std::lock_guard lock(mutex);
    return ports.back();
  }

  SilentServer silent;
  FakeApp app;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>(app::default_settings());
  std::mutex mutex;
  std::vector<int> ports;  // the callback port of each sign-in whose browser was opened
};

TEST_F(SlowPeers, PendingSignInsAndASilentServiceLeaveOtherCommandsAnswered) {
  std::vector<std::shared_ptr<RecordingResponder>> waiting;
  for (std::size_t i = 1; i <= 20; ++i) {
    waiting.push_back(call("start_login"));
    ASSERT_TRUE(within(5s, [&] { return browsers_opened() == i; })) << "sign-in " << i << " never opened the browser";
  }
  for (auto command : {"bootstrap", "check_for_update"}) waiting.push_back(call(command));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(call("track_event", {{"name", "overlay_started"}, {"props", nullptr}})->answered());

  auto config = call("get_config");
  auto toggle = call("toggle_overlay");
  auto login = call("start_login");
  ASSERT_TRUE(within(5s, [&] { return config->answered() && toggle->answered(); }));
  EXPECT_EQ(config->answered()->value["mixpanelToken"], "t");
  EXPECT_TRUE(toggle->answered()->ok) << toggle->answered()->value;
  ASSERT_TRUE(within(5s, [&] { return browsers_opened() == 21; })) << "the new sign-in never opened the browser";
  EXPECT_EQ(call_back(last_port()), "HTTP/1.1 200 OK") << "the new sign-in's listener serves its callback";

  for (const auto& w : waiting) EXPECT_FALSE(w->answered()) << "a silent peer answered: " << w->answered()->value;
  EXPECT_FALSE(login->answered()) << "its exchange waits on the silent service";
}

}  // namespace
}  // namespace veyrola::testing
