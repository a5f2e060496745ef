// A locked keyring: the page asks for the session token, the keyring shows its unlock prompt
// (gcr-prompter on the test display), and the main loop keeps running until someone answers it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "harness.hpp"
#include "services/session_store.hpp"
#include "support/recording_responder.hpp"
#include "support/uuid.hpp"

namespace veyrola {
namespace {

using testing::GtkHarness;
using testing::RecordingResponder;
using namespace std::chrono_literals;

gboolean count_tick(gpointer ticks) {
  static_cast<std::atomic<int>*>(ticks)->fetch_add(1);
  return G_SOURCE_CONTINUE;
}

TEST(LockedKeyring, SessionTokenWaitsForTheUnlockPromptWithoutHoldingTheMainLoop) {
  testing::HarnessOptions o;
  o.invoke_handler = app::invoke_handler;
  auto& a = GtkHarness::app(o);
  auto state = a.try_state<app::AppState>();
  if (!state) {
    state = std::make_shared<app::AppState>(app::Settings{});
    a.manage(state);
  }
  ASSERT_EQ(services::save_keychain_session(a, "vyr.locked-keyring-test"), std::nullopt);
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\" "
                        ">/dev/null"),
            0);

  // The user at the prompt: types the keyring's password once the test says so, or after five
  // seconds whatever happens (a frozen main loop can say nothing).
  const auto go = std::filesystem::temp_directory_path() / ("veyrola-unlock-" + random_uuid_v4());
  const auto script = go.string() + ".sh";
  std::ofstream(script) << "for i in $(seq 1 150); do w=$(xdotool search --onlyvisible --name Unlock 2>/dev/null | head -1)\n"
                           "  [ -n \"$w\" ] && break; sleep 0.1; done\n"
                           "for i in $(seq 1 50); do [ -e '" << go.string() << "' ] && break; sleep 0.1; done\n"
                           "xdotool windowfocus --sync \"$w\" type veyrola-test-keyring && xdotool key Return\n";
  std::thread user([script] { (void)std::system(("bash '" + script + "' >/dev/null 2>&1").c_str()); });

  std::atomic<int> ticks{0};
  guint timer = g_timeout_add(10, count_tick, &ticks);
  auto token = std::make_shared<RecordingResponder>();
  auto invoke = testing::make_invoke("session_token", shell::Json::object(), token);
  ASSERT_TRUE(app::invoke_handler(a, invoke));

  // While the prompt is up, the main loop runs its timers and answers another main-thread command.
  const int before = ticks.load();
  auto env = std::make_shared<RecordingResponder>();
  auto env_call = testing::make_invoke("app_env", shell::Json::object(), env);
  ASSERT_TRUE(app::invoke_handler(a, env_call));
  bool ran_while_pending = GtkHarness::pump_until([&] { return ticks.load() > before + 5; }, 3s) && !token->answered();
  EXPECT_TRUE(ran_while_pending) << "the main loop stood still while the keyring waited";
  EXPECT_TRUE(env->answered().has_value());
  std::ofstream(go.string()) << "go";

  EXPECT_TRUE(GtkHarness::pump_until([&] { return token->answered().has_value(); }, 20s));
  user.join();
  g_source_remove(timer);
  std::filesystem::remove(go);
  std::filesystem::remove(script);
  auto answer = token->answered();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "vyr.locked-keyring-test") << "answered once the keyring was unlocked";
  services::clear_keychain_session(a, "test");
}

}  // namespace
}  // namespace veyrola
