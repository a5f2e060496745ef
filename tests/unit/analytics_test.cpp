/*
 * Runs the analytics service against a scripted HTTP server and checks the posts that reach it.
 * The fixture puts the server's address and a shared application state into a fake app; tests
 * adjust that state, call the service, then drain the app before they read the server's request
 * list or the captured error output. Requests started together may arrive in any order, so a test
 * looks an event up by name unless an earlier drain has fixed the order. The request list only
 * grows during a test, so counts taken from it are cumulative.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "services/analytics.hpp"
#include "services/online_settings.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_responder.hpp"
#include "support/scripted_server.hpp"

namespace veyrola {
namespace {

using shell::Json;
using testing::ScriptedServer;
using testing::Step;

// Leaves the field's lock poisoned by letting an exception unwind through the guard that holds it.
// There is no way back in these tests, so a poisoned field stays so until the fixture is torn
// down.
template <class T>
void poison(Guarded<T>& field) {
  try {
    // The guard has to live inside the try block: it is the destructor run by the throw, not the
    // catch, that sees the failure.
    auto g = field.lock();
    throw 1;
  } catch (int) {
  }
}

// One request cut at its blank line. The body is parsed afresh by each accessor, and `at(0)`
// relies on the body being a JSON array whose first element is the event; anything else throws and
// fails the test.
struct Posted {
  std::string head;
  std::string body;
  std::string event() const { return nlohmann::json::parse(body).at(0).at("event"); }
  nlohmann::json properties() const { return nlohmann::json::parse(body).at(0).at("properties"); }
};

// Each test gets its own server, app and state, so poisoned locks, failure rules and recorded
// requests do not carry over from one test to the next.
class Analytics : public ::testing::Test {
 protected:
  Analytics()
      : server_([this](const std::string& request) -> std::vector<Step> {
          // The handler answers requests while a test may still be adding rules, so both sides
          // take the mutex.
          std::lock_guard lock(mutex_);
          // Rules are tried in the order they were added, and the first needle found anywhere in
          // the request, head or body, decides the answer.
          for (const auto& [needle, answer] : failing_)
            if (request.find(needle) != std::string::npos) return {ScriptedServer::response(500, "Internal Server Error", answer)};
          return {ScriptedServer::response(200, "OK", "1")};
        }) {
    app_.manage(state_);
    app_.manage(std::make_shared<services::OnlineSettings>(services::OnlineSettings{server_.url(""), "", ""}));
    {
      // This id is what `distinct_id` shows for as long as no internal user id is set.
      auto g = state_->settings.lock();
      g->device_id = "dev-1";
    }
    // An empty flag list leaves analytics switched on, so tests start with events being sent under
    // the token "tok".
    configure("tok", {});
  }

  // Replaces the whole cached configuration; members not named here fall back to their defaults.
  void configure(std::string token, std::vector<std::pair<std::string, bool>> flags) {
    auto g = state_->desktop_config.lock();
    *g = app::DesktopConfig{.mixpanel_token = std::move(token), .feature_flags = std::move(flags)};
  }
  // Answers 500 with `answer` to every request whose text holds `needle`.
  void fail_requests_with(std::string needle, std::string answer) {
    std::lock_guard lock(mutex_);
    // A rule stays in force for the rest of the test, so a retry that matches the same needle
    // fails as well.
    failing_.emplace_back(std::move(needle), std::move(answer));
  }

  // Waits for every started request, then gives what reached the endpoint.
  std::vector<Posted> posted() {
    // Without this wait the list could miss a request that is still under way.
    app_.drain();
    std::vector<Posted> out;
    for (const auto& r : server_.requests()) {
      auto split = r.find("\r\n\r\n");
      // The four skipped characters are the blank line itself, so the head ends without a line
      // break and the body starts at its first byte.
      out.push_back({r.substr(0, split), r.substr(split + 4)});
    }
    return out;
  }
  // Names come in order of arrival and cover the whole test so far, not just what was sent since
  // the last call.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& p : posted()) names.push_back(p.event());
    return names;
  }

  // Guards `failing_`. Both are declared ahead of the server because its handler uses them:
  // members are built in this order and destroyed in reverse, so they exist for the server's whole
  // life.
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> failing_;
  ScriptedServer server_;
  testing::FakeApp app_;
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(app::Settings{});
};

TEST_F(Analytics, EventIsOneCompactSortedPost) {
  // The event's time is in whole seconds, so readings taken before and after, rounded the same
  // way, enclose it with both ends included.
  auto before = services::unix_seconds(std::chrono::system_clock::now());
  // The caller's "token" competes with the configured "tok" and has to win. The nested keys are
  // given as b, A to show that sorting reaches inner objects and goes by byte value, with capitals
  // first.
  services::track(app_, *state_, "overlay_started",
                  Json{{"viaLogin", true}, {"opacity", 80}, {"token", "override"}, {"nested", {{"b", 1}, {"A", 2}}}});
  auto sent = posted();
  auto after = services::unix_seconds(std::chrono::system_clock::now());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].head.starts_with("POST /track HTTP/1.1\r\n")) << sent[0].head;
  EXPECT_NE(sent[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
  std::int64_t time = sent[0].properties().at("time");
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // The time cannot be known beforehand, so the one already checked against the range is spliced
  // in and the rest is compared byte for byte.
  EXPECT_EQ(sent[0].body,
            R"([{"event":"overlay_started","properties":{"MasterLocation":"Veyrola","MasterLocationType":"Desktop",)"
            R"("app_version":"2.0.9","distinct_id":"dev-1","environment":"PROD","nested":{"A":2,"b":1},"opacity":80,)"
            R"("os":"Linux","time":)" +
                std::to_string(time) + R"(,"token":"override","viaLogin":true}}])");
}

TEST_F(Analytics, PropsThatAreNoObjectAddNothing) {
  // Null, number, string, array and boolean each still produce an event; only their content is
  // dropped.
  for (const Json& props : {Json(nullptr), Json(5), Json("x"), Json::array({1, 2}), Json(true)})
    services::track(app_, *state_, "login_failed", props);
  auto sent = posted();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& p : sent) {
    std::vector<std::string> keys;
    // `items()` refers to the object it is called on, so the returned copy needs a name that
    // outlives the loop.
    auto properties = p.properties();
    for (auto& [k, v] : properties.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"MasterLocation", "MasterLocationType", "app_version", "distinct_id",
                                              "environment", "os", "time", "token"}));
  }
}

// An event goes out when a configuration is cached, its token is not empty and "analytics_enabled"
// is not false. A missing flag counts as on, and flags with other names have no say.
TEST_F(Analytics, TokenComesFromTheCachedConfiguration) {
  struct Case {
    std::string name;
    std::optional<app::DesktopConfig> config;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, false},
      {"flag absent", app::DesktopConfig{.mixpanel_token = "t"}, true},
      {"flag true", app::DesktopConfig{.mixpanel_token = "t", .feature_flags = {{"other", false}, {"analytics_enabled", true}}}, true},
      {"flag false", app::DesktopConfig{.mixpanel_token = "t", .feature_flags = {{"analytics_enabled", false}}}, false},
      {"empty token", app::DesktopConfig{.mixpanel_token = ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto g = state_->desktop_config.lock();
      *g = c.config;
    }
    // Earlier cases have already left requests behind, so the difference is what this case sent.
    auto before = server_.requests().size();
    ::testing::internal::CaptureStderr();
    services::track(app_, *state_, "update_prompted", nullptr);
    app_.drain();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server_.requests().size() - before, c.sent ? 1u : 0u);
    EXPECT_EQ(err, c.sent ? "" : "analytics: skipping event 'update_prompted' \u2014 analytics disabled or no token cached yet\n");
  }
  // Done last because the loop above still has to write to this field. A poisoned configuration
  // reads as having no token rather than raising an error.
  poison(state_->desktop_config);
  EXPECT_EQ(services::analytics_token(*state_), std::nullopt);
}

TEST_F(Analytics, StartupEventsCarryLowerCaseOsAndArch) {
  ASSERT_TRUE(services::track_startup_events(app_, *state_));
  services::track(app_, *state_, "update_applied", nullptr);
  auto sent = posted();
  ASSERT_EQ(sent.size(), 3u);
  std::map<std::string, nlohmann::json> by_event;
  // Keyed by name since the three posts may arrive in any order; the size check before it rules
  // out a repeated event hiding here.
  for (const auto& p : sent) by_event[p.event()] = p.properties();
  for (const char* name : {"app_launched", "app_installed"}) {
    EXPECT_EQ(by_event[name]["os"], "linux") << name;
    EXPECT_EQ(by_event[name]["arch"], "x86_64") << name;
  }
  // An ordinary event keeps the capitalised name and has no "arch", so the lower-case form belongs
  // to the startup events alone.
  EXPECT_EQ(by_event["update_applied"]["os"], "Linux");
  EXPECT_FALSE(by_event["update_applied"].contains("arch"));
  EXPECT_TRUE(state_->settings.lock()->installed_tracked);

  // Once tracked, only the launch is reported.
  ASSERT_TRUE(services::track_startup_events(app_, *state_));
  auto names = events();
  // Three from before plus one launch. The earlier posts were drained already, which makes the
  // launch the last entry.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names.back(), "app_launched");
}

// Neither case sends anything, yet they differ in what is remembered. With no configuration the
// install stays unreported, so a later start can still report it; with analytics switched off it
// is marked as done.
TEST_F(Analytics, InstalledIsMarkedOnlyOnceATokenIsCached) {
  struct Case {
    std::string name;
    std::optional<app::DesktopConfig> config;
    bool installed_tracked;
  };
  const std::vector<Case> cases = {
      {"no configuration yet", std::nullopt, false},
      {"analytics switched off", app::DesktopConfig{.mixpanel_token = "t", .feature_flags = {{"analytics_enabled", false}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto g = state_->desktop_config.lock();
      *g = c.config;
    }
    // Starts each case from the unmarked state, so a true value at the end can only come from this
    // call.
    state_->settings.lock()->installed_tracked = false;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(services::track_startup_events(app_, *state_));
    app_.drain();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "analytics: skipping event 'app_launched' \u2014 analytics disabled or no token cached yet\n"
              "analytics: skipping event 'app_installed' \u2014 analytics disabled or no token cached yet\n");
    EXPECT_EQ(state_->settings.lock()->installed_tracked, c.installed_tracked);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Analytics, IdentifyOncePerInternalId) {
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", "streamer", "int-1"));
  // The same id again starts no request, which is why two posts are expected below: one
  // "$identify" and one login event.
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", "streamer", "int-1"));  // unchanged
  services::track(app_, *state_, "login_succeeded", nullptr);
  auto sent = posted();
  ASSERT_EQ(sent.size(), 2u);
  auto identify = std::find_if(sent.begin(), sent.end(), [](auto& p) { return p.event() == "$identify"; });
  ASSERT_NE(identify, sent.end());
  std::int64_t time = identify->properties().at("time");
  // The builder gets the time found in the post; the literal after it then pins the builder's own
  // output, so the two checks cannot drift together.
  EXPECT_EQ(identify->body, services::build_identify_event("tok", "dev-1", "int-1", time));
  EXPECT_EQ(identify->body, R"([{"event":"$identify","properties":{"$anon_distinct_id":"dev-1","$identified_id":"int-1",)"
                            R"("distinct_id":"int-1","time":)" + std::to_string(time) + R"(,"token":"tok"}}])");
  auto event = std::find_if(sent.begin(), sent.end(), [](auto& p) { return p.event() == "login_succeeded"; });
  ASSERT_NE(event, sent.end());
  EXPECT_EQ(event->properties()["distinct_id"], "int-1");
  EXPECT_EQ(event->properties()["twitchId"], "123");
  EXPECT_EQ(event->properties()["twitchName"], "streamer");

  // Another id identifies again; the device's own id never does.
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", std::nullopt, "int-2"));
  // With the internal id equal to the device id there is nothing to link, so the state counts as
  // identified without a post. That leaves two "$identify" posts in all, for int-1 and int-2.
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", std::nullopt, "dev-1"));
  EXPECT_TRUE(state_->identified.load());
  auto names = events();
  EXPECT_EQ(std::count(names.begin(), names.end(), "$identify"), 2);
  EXPECT_NE(server_.requests().back().find(R"("$identified_id":"int-2")"), std::string::npos);
}

// Empty text and an absent value both clear a field. Starting from a full identity shows that old
// values are removed, not merely left unset.
TEST_F(Analytics, EmptyIdentityLeavesEveryFieldUnset) {
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", "n", "int-1"));
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "", "", std::nullopt));
  EXPECT_FALSE(*state_->analytics_user_id.lock());
  EXPECT_FALSE(*state_->analytics_user_name.lock());
  EXPECT_FALSE(*state_->analytics_internal_user_id.lock());
  services::track(app_, *state_, "login_failed", nullptr);
  auto sent = posted();  // the earlier "$identify" may arrive in any order
  auto event = std::find_if(sent.begin(), sent.end(), [](auto& p) { return p.event() == "login_failed"; });
  ASSERT_NE(event, sent.end());
  auto props = event->properties();
  // With the internal id gone, the device id is used again.
  EXPECT_EQ(props["distinct_id"], "dev-1");
  EXPECT_FALSE(props.contains("twitchId"));
  EXPECT_FALSE(props.contains("twitchName"));
}

TEST_F(Analytics, FailedIdentifyIsRetriedByTheNextEventUnlessTheIdChanged) {
  // The needle names one id, so "$identify" posts for other ids still succeed.
  fail_requests_with(R"("$identified_id":"int-1")", "oops");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "1", std::nullopt, "int-1"));
  // The message is written when the answer comes in, so the drain must finish before the capture
  // is read.
  app_.drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "analytics: $identify POST failed: HTTP 500 Internal Server Error\n");
  EXPECT_FALSE(state_->identified.load());
  services::track(app_, *state_, "overlay_started", nullptr);  // tries "$identify" again
  auto names = events();
  // One from setting the identity and one from the retry, which fails too because the rule still
  // applies.
  EXPECT_EQ(std::count(names.begin(), names.end(), "$identify"), 2);

  // The failure of an id that is no longer current leaves `identified` alone.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "1", std::nullopt, "int-2"));
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "1", std::nullopt, "int-1"));
  // All three requests may be in flight at once. The one for int-1 fails, possibly after int-3 has
  // succeeded, and must not clear the mark that now belongs to int-3.
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "1", std::nullopt, "int-3"));
  app_.drain();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state_->identified.load());
}

TEST_F(Analytics, FailedPostWritesOneLine) {
  fail_requests_with("overlay_started", "oops");
  ::testing::internal::CaptureStderr();
  services::track(app_, *state_, "overlay_started", nullptr);
  app_.drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "analytics: POST failed for event 'overlay_started': HTTP 500 Internal Server Error\n");
  // Unlike "$identify", an ordinary event is lost when its post fails.
  EXPECT_EQ(server_.requests().size(), 1u);  // not retried
}

TEST_F(Analytics, PoisonedLocks) {
  // The event builder treats poisoned values as absent and still sends.
  ASSERT_TRUE(services::set_analytics_identity(app_, *state_, "123", "n", "dev-1"));
  // Each field has its own lock, so the user id goes missing while the name and the internal id
  // remain readable.
  poison(state_->analytics_user_id);
  poison(state_->settings);
  services::track(app_, *state_, "login_failed", nullptr);
  auto sent = posted();
  // Just the one event: the internal id equals the device id, so setting the identity posted
  // nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].properties()["distinct_id"], "dev-1");  // the internal id, still sound
  EXPECT_FALSE(sent[0].properties().contains("twitchId"));
  EXPECT_EQ(sent[0].properties()["twitchName"], "n");

  auto startup = services::track_startup_events(app_, *state_);
  ASSERT_FALSE(startup);
  EXPECT_EQ(startup.error(), "poisoned lock: another task failed inside");
  // The launch is sent before the settings are needed for the install mark, so the call can fail
  // after this event has left.
  EXPECT_EQ(events().back(), "app_launched");  // already on its way

  auto identity = services::set_analytics_identity(app_, *state_, "9", "m", "int-9");
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), "poisoned lock: another task failed inside");
  // The user id is written first and its lock is the poisoned one, so the internal id keeps its
  // earlier value.
  EXPECT_EQ(*state_->analytics_internal_user_id.lock(), "dev-1");  // stopped at the first step
}

// The same services reached by command name with JSON arguments, each answering null on success.
TEST_F(Analytics, CommandsThroughTheDispatcher) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"set_analytics_identity", {{"userId", "42"}}},
      {"track_event", {{"name", "overlay_started"}, {"props", nullptr}}},
      {"track_startup_events", Json::object()},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke(command, args, responder);
    ASSERT_TRUE(app::invoke_handler(app_, invoke));
    // track_startup_events answers once its settings write has ended, off the main thread.
    for (int i = 0; i < 500 && !responder->answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto answer = responder->answered();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, Json(nullptr));
  }
  auto names = events();
  std::sort(names.begin(), names.end());
  // Sorted because arrival order varies. There is no "$identify" since the identity call carried
  // no internal id.
  EXPECT_EQ(names, (std::vector<std::string>{"app_installed", "app_launched", "overlay_started"}));
  EXPECT_EQ(*state_->analytics_user_id.lock(), "42");
}

// A time one day before 1970 gives 0 instead of -86400, and a fraction is cut off, not rounded:
// 999 ms past a second still counts as that second.
TEST(AnalyticsClock, BeforeTheEpochIsZero) {
  using namespace std::chrono;
  EXPECT_EQ(services::unix_seconds(system_clock::time_point(seconds(-86400))), 0);
  EXPECT_EQ(services::unix_seconds(system_clock::time_point(seconds(1797408309) + milliseconds(999))), 1797408309);
}

}  // namespace
}  // namespace veyrola
