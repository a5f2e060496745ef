// How long a cached `get_config` takes to answer through the dispatcher while twenty sign-ins wait
// for their browser callback (the real 180-second wait). Prints one line per round and a summary.
// Usage: signin_pending_bench [ROUNDS] [CAP_SECONDS]   (a round not answered within the cap counts
// as the cap and is reported as such)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "services/online_settings.hpp"
#include "services/sign_in.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"

using namespace veyrola;
using namespace std::chrono;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto cap = seconds(argc > 2 ? std::atoi(argv[2]) : 60);

  // A port that never answers: the exchange would wait there, were a callback ever to come.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(silent, 64);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto* app = new testing::FakeApp;  // left to the process's end: a round over the cap may still be queued
  auto state = std::make_shared<app::AppState>(app::default_settings());
  app->manage(state);
  services::SignInOptions sign_in;
  sign_in.service = {endpoint, seconds(30)};
  app->manage(std::make_shared<services::SignInOptions>(sign_in));
  app->manage(std::make_shared<services::ServiceOptions>(sign_in.service));
  *state->desktop_config.lock() = app::DesktopConfig{.mixpanel_token = "t"};
  std::atomic<int> opened{0};
  app->opener_.on_open = [&](std::string_view) -> Status {
    ++opened;
    return {};
  };

  auto call = [&](const char* command) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke(command, shell::Json::object(), responder);
    app::invoke_handler(*app, invoke);
    return responder;
  };
  for (int i = 0; i < 20; ++i) call("start_login");
  for (auto until = steady_clock::now() + seconds(3); opened < 20 && steady_clock::now() < until;)
    std::this_thread::sleep_for(milliseconds(1));
  std::printf("browsers opened of 20 sign-ins: %d\n", opened.load());

  std::vector<double> ms;
  int over_cap = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = steady_clock::now();
    auto responder = call("get_config");
    while (!responder->answered() && steady_clock::now() - start < cap) std::this_thread::yield();
    double took = duration<double, std::milli>(steady_clock::now() - start).count();
    if (!responder->answered()) {
      ++over_cap;
      std::printf("round %d: not answered within %lld s\n", r, static_cast<long long>(cap.count()));
      break;  // every later round would queue behind it
    }
    ms.push_back(took);
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    std::printf("get_config with 20 sign-ins pending: median %.3f ms, p99 %.3f ms, max %.3f ms (%zu rounds)\n",
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back(), ms.size());
  }
  if (over_cap) std::printf("get_config with 20 sign-ins pending: not answered within %lld s\n", static_cast<long long>(cap.count()));
  std::fflush(stdout);
  std::_Exit(0);  // the pending sign-ins are abandoned, as at the program's exit
}
