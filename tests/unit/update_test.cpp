/*
 * Runs the update check and the installation against a scripted server, a fake application and a
 * temporary folder that plays the installation. A check fetches the manifest and keeps a newer
 * version as the pending update in the application state; an install takes that record, tests the
 * signature's key and comment, downloads the package, verifies it, replaces the executable and
 * asks for a restart. A test therefore sets the server's answers first, then calls check(), then
 * install(). The last tests cover smaller parts on their own: replacing a file, reading a content
 * length, ordering versions and parsing minisign texts.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/commands.hpp"
#include "services/minisign.hpp"
#include "services/online_settings.hpp"
#include "services/self_updater.hpp"
#include "services/semver.hpp"
#include "services/update.hpp"
#include "support/completion.hpp"
#include "support/fake_shell.hpp"
#include "support/log.hpp"
#include "support/locked_path.hpp"
#include "support/log_capture.hpp"
#include "support/minisign_keys.hpp"
#include "support/recording_responder.hpp"
#include "support/scripted_server.hpp"
#include "support/uuid.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing::Call;
using testing::LogCapture;
using testing::MinisignKey;
using testing::Pause;
using testing::ScriptedServer;
using testing::Step;

// The last part is fixed; the first segment is the service host that the fixture puts in
// OnlineSettings.
constexpr std::string_view kManifestPath = "/svc.test/veyrola/latest.json";

std::string package_of(std::size_t size) {
  // The filler letter depends on the position, so a lost or misplaced piece shows in the contents.
  // The script text is 27 bytes long, and 27 % 26 = 1 makes the first filler a 'b'.
  std::string p = "#!/bin/sh\necho new version\n";
  while (p.size() < size) p += static_cast<char>('a' + p.size() % 26);
  p.resize(size);
  return p;
}

std::string manifest(std::string_view version, const std::string& package_url, const std::string& signature,
                     std::optional<std::string> notes = std::nullopt) {
  Json m{{"version", version}};
  // Without notes the key is left out altogether, unlike empty notes; the check answers "" in both
  // cases.
  if (notes) m["notes"] = *notes;
  m["pub_date"] = "2026-12-01T00:00:00Z";
  // The entry is filed under this machine's platform, the one the updater looks up. The signature
  // text, comment lines included, is base64-encoded once more as a whole.
  m["platforms"] = {{std::string(updater::platform_key()), {{"url", package_url}, {"signature", base64_encode(signature)}}}};
  return m.dump();
}

template <class T>
void poison(Guarded<T>& field) {
  // Throwing while the guard is held makes its destructor run during unwinding, which is what
  // marks the field as poisoned. The exception is swallowed here, so the caller goes on with a
  // field whose lock is reported as poisoned.
  try {
    auto g = field.lock();
    throw 1;
  } catch (int) {
  }
}

class Update : public ::testing::Test {
 protected:
  // One pair of keys serves the whole suite; the second is there for signatures the configured key
  // must refuse.
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  Update()
      : server_([this](const std::string& request) -> std::vector<Step> {
          // The server may ask for an answer while a test is replacing it through offer() or
          // serve_package(). The steps are returned as a copy, so the lock is not held while they
          // are played.
          std::lock_guard lock(mutex_);
          if (request.starts_with("GET " + std::string(kManifestPath) + " "))
            return {ScriptedServer::response(manifest_status_, manifest_status_ == 200 ? "OK" : "Not Found", manifest_body_)};
          if (request.starts_with("GET /pkg ")) return package_steps_;
          return {ScriptedServer::response(404, "Not Found", "")};
        }) {
    folder_ = fs::temp_directory_path() / ("update-test-" + random_uuid_v4());
    fs::create_directories(folder_);
    app_.dirs.executable = folder_ / "veyrola";
    testing::write_file(app_.dirs.executable, "old executable");
    fs::permissions(app_.dirs.executable, fs::perms(0755));
    app_.ctx.plugins["updater"] = {{"pubkey", key_->public_key_base64()}};
    app_.manage(state_);
    app_.manage(std::make_shared<services::OnlineSettings>(
        services::OnlineSettings{"", server_.url(""), "svc.test", std::chrono::seconds(1)}));
  }
  ~Update() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A signature as the release script makes it: its trusted comment names the version and platform.
  static std::string release_signed(const std::string& package, std::string_view version = "2.1.0",
                                    const MinisignKey* key = nullptr) {
    // Without a key given, signs with key_, the one the application is configured with.
    return (key ? key : key_)->sign(package, updater::release_comment(version));
  }
  // Looks through the requests since the fixture was made, as nothing here clears them: once a
  // package has been fetched, this stays true for the rest of the test.
  bool package_requested() const {
    for (const auto& request : server_.requests())
      if (request.starts_with("GET /pkg ")) return true;
    return false;
  }

  // Leaves manifest_status_ as it is. After serve_manifest() with an error status, the offer would
  // still be answered with that error.
  void offer(std::string_view version, const std::string& signature, std::optional<std::string> notes = "Fixes") {
    std::lock_guard lock(mutex_);
    manifest_body_ = manifest(version, server_.url("/pkg"), signature, std::move(notes));
  }
  void serve_manifest(int status, std::string body) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_body_ = std::move(body);
  }
  void serve_package(std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    package_steps_ = std::move(steps);
  }
  // A package in pieces; before each later piece the server waits until the program has reported
  // the earlier ones, so the client sees each piece on its own.
  std::vector<Step> pieces(const std::string& package, const std::vector<std::size_t>& sizes, bool with_length = true) {
    // Sizes of 1000, 1500 and 500 give the head, 1000 bytes, a wait for one progress event, 1500
    // bytes, a wait for two, then the last 500. Without a length, closing the connection marks the
    // end of the body. The sizes have to add up to the package's length, or the rest is not sent.
    std::vector<Step> steps{std::string("HTTP/1.1 200 OK\r\n") +
                            (with_length ? "Content-Length: " + std::to_string(package.size()) + "\r\n" : "") +
                            "Connection: close\r\n\r\n"};
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // `i` is captured by value because the step runs after the loop has ended.
      if (i > 0) steps.push_back(Call{[this, i] { wait_for_progress(i); }});
      steps.push_back(package.substr(at, sizes[i]));
      at += sizes[i];
    }
    return steps;
  }
  void wait_for_progress(std::size_t count) {
    // Gives up after 500 waits of 10 ms, about five seconds, so a client that reports nothing
    // cannot hold the server for good.
    for (int i = 0; i < 500 && progress_events().size() < count; ++i) std::this_thread::sleep_for(10ms);
  }
  void wait_for_stall() {
    for (int i = 0; i < 1000 && !stall_over_; ++i) std::this_thread::sleep_for(10ms);
  }
  // Compares the exact name, while update_events() compares a prefix and therefore also returns
  // update-progress-finished.
  std::vector<Json> progress_events() const {
    std::vector<Json> out;
    for (auto& [name, payload] : app_.emitted())
      if (name == "update-progress") out.push_back(payload);
    return out;
  }
  std::vector<std::pair<std::string, Json>> update_events() const {
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : app_.emitted())
      if (e.first.starts_with("update-progress")) out.push_back(e);
    return out;
  }
  std::optional<std::string> pending_version() {
    auto g = state_->pending_update.lock();
    return *g ? std::optional<std::string>((*g)->version) : std::nullopt;
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    return names;
  }
  // The folder must hold the executable and nothing else, so a test that puts its own files there
  // removes them before calling this.
  void expect_nothing_installed() {
    EXPECT_EQ(testing::read_file(app_.dirs.executable), "old executable");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"veyrola"});  // no temporary file left behind
    EXPECT_FALSE(app_.exit_code);
    EXPECT_EQ(app_.restarts, 0);
  }

  // check() and install() turn the callback form into a plain result. Both work on the same
  // state_, through which the version found by one reaches the other.
  Result<Json> check() {
    return testing::completed<Json>([&](Done<Json> done) { services::check_for_update(app_, *state_, std::move(done)); });
  }
  Result<Json> install() {
    return testing::completed<Json>([&](Done<Json> done) { services::install_update(app_, *state_, std::move(done)); });
  }

  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  std::mutex mutex_;
  int manifest_status_ = 200;
  std::string manifest_body_;
  std::vector<Step> package_steps_;
  std::atomic<bool> stall_over_{false};
  // Declared after the mutex and the answers its handler reads, so they exist before the first
  // request and are destroyed after the server.
  ScriptedServer server_;
  fs::path folder_;
  testing::FakeApp app_;
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>(app::Settings{});
};

TEST_F(Update, CheckAsksTheManifestLocationAndKeepsANewerVersion) {
  auto log_file = folder_ / "log" / "veyrola.log";
  log::init({.file = log_file, .to_stdout = false});
  // The signature covers "x" and no package: a check does not compare the two, since the package
  // is not downloaded until install.
  offer("2.1.0", key_->sign("x"), "Faster overlay");
  auto answer = check();
  log::flush();
  // The log is closed before the first assertion, which could leave the test early, and before the
  // file is read.
  log::shutdown();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"version":"2.1.0","notes":"Faster overlay"})");
  EXPECT_EQ(pending_version(), "2.1.0");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(server_.requests()[0].starts_with("GET /svc.test/veyrola/latest.json HTTP/1.1\r\n"));
  auto log_text = testing::read_file(log_file);
  EXPECT_NE(log_text.find("[veyrola_lib::updater][INFO] update check: " + server_.url("/svc.test/veyrola/latest.json")),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("[veyrola_lib::updater][INFO] update available: 2.1.0 (running 2.0.9)"), std::string::npos);
}

TEST_F(Update, BuildWithoutAKeyOffersNoUpdate) {
  app_.ctx.plugins["updater"] = {{"pubkey", ""}};
  offer("2.1.0", key_->sign("x"));
  auto answer = check();
  ASSERT_TRUE(answer) << answer.error();
  // A check that offers nothing is still a success with a null answer. It keeps no record, so the
  // install after it has nothing to work from.
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_EQ(install().error(), "no pending update \u2014 check first");
}

TEST_F(Update, CheckAnswersByVersionOrder) {
  struct Case {
    std::string offered;
    std::optional<std::string> notes;
    std::string answer;  // "null" when nothing newer is offered
  };
  // The running version is 2.0.9. 2.0.10 is newer because 10 > 9 as numbers; build metadata does
  // not count, so 2.0.9+build.7 is equal; and 2.0.9-rc.1 ranks before its release. The answer
  // repeats the version as offered, with its leading v.
  const std::vector<Case> cases = {
      {"2.0.10", "n", R"({"version":"2.0.10","notes":"n"})"},
      {"3.0.0-beta.1", std::nullopt, R"({"version":"3.0.0-beta.1","notes":""})"},
      {"v2.1.0", "", R"({"version":"v2.1.0","notes":""})"},
      {"2.0.9", "n", "null"},
      {"2.0.9+build.7", "n", "null"},
      {"2.0.9-rc.1", "n", "null"},
      {"1.9.99", "n", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    {
      // Planted so that the expectation below can tell a replaced or emptied record from one left
      // alone.
      auto g = state_->pending_update.lock();
      *g = app::PendingUpdate{.version = "earlier"};
    }
    offer(c.offered, key_->sign("x"), c.notes);
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), c.answer);
    // Every completed check replaces the kept record; one that finds nothing empties it.
    EXPECT_EQ(pending_version(), c.answer == "null" ? std::nullopt : std::optional(c.offered));
  }
}

TEST_F(Update, BadManifestsAreRefusedAndKeepTheEarlierUpdate) {
  const std::string sig = base64_encode(key_->sign("x"));
  const std::string platform(updater::platform_key());
  struct Case {
    int status;
    std::string body;
    std::string error_part;
  };
  // Refusals at different stages: the text, its shape, the platform entry, the version, the URL,
  // the signature and the HTTP status.
  const std::vector<Case> cases = {
      {200, "this is not json", "not valid JSON"},
      {200, "[1,2]", "not a JSON object"},
      {200, R"({"version":"2.1.0","platforms":{"windows-x86_64":{"url":"http://h/p","signature":"s"}}})",
       "no entry for the platform `" + platform + "`"},
      {200, R"({"version":"2.1.0"})", "no `platforms` object"},
      {200, R"({"version":"2.1","platforms":{")" + platform + R"(":{"url":"http://h/p","signature":"s"}}})",
       "`2.1` is not a semantic version"},
      {200, R"({"version":"2.1.0","platforms":{")" + platform + R"(":{"signature":"s"}}})", "no `url` text"},
      {200, R"({"version":"2.1.0","platforms":{")" + platform + R"(":{"url":"file:///etc/passwd","signature":"s"}}})",
       "unsupported URL scheme"},
      {200, R"({"version":"2.1.0","platforms":{")" + platform + R"(":{"url":"http://h/p"}}})", "no `signature` text"},
      {404, "gone", "HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      // A refused check must leave this record, whereas a completed one replaces or empties it.
      auto g = state_->pending_update.lock();
      *g = app::PendingUpdate{.version = "2.0.10"};
    }
    serve_manifest(c.status, c.body);
    auto answer = check();
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
    EXPECT_EQ(pending_version(), "2.0.10");
  }
}

TEST_F(Update, CheckThatCannotReachTheServiceKeepsTheEarlierUpdate) {
  offer("2.1.0", key_->sign("x"));
  ASSERT_TRUE(check());
  // try_state gives access to the settings the application itself uses, so the change takes effect
  // at the next check.
  auto online = app_.try_state<services::OnlineSettings>();
  online->update_base = "http://127.0.0.1:1";  // nothing listens there
  auto answer = check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(pending_version(), "2.1.0");
}

TEST_F(Update, ManifestLocationThatIsNotAUrlIsRefused) {
  app_.try_state<services::OnlineSettings>()->update_base = "not a url";
  auto answer = check();
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Update, InstallsAVerifiedPackageReportingEachPiece) {
  struct Case {
    bool with_length;
    Json total;
  };
  for (const auto& c : {Case{true, 3000}, Case{false, nullptr}}) {
    SCOPED_TRACE(c.with_length);
    // The first round has replaced the executable, sent events and asked for a restart; each is
    // put back so the second counts from zero.
    testing::write_file(app_.dirs.executable, "old executable");
    app_.events.clear();
    app_.restarts = 0;
    const std::string package = package_of(3000);
    offer("2.1.0", release_signed(package));
    serve_package(pieces(package, {1000, 1500, 500}, c.with_length));
    ASSERT_TRUE(check());

    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    // `downloaded` is a running sum: 1000, then 1000 + 1500 = 2500, then 3000. Without a
    // Content-Length the total is null, and the finished event still closes the series.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"update-progress", {{"downloaded", 1000}, {"total", c.total}}},
        {"update-progress", {{"downloaded", 2500}, {"total", c.total}}},
        {"update-progress", {{"downloaded", 3000}, {"total", c.total}}},
        {"update-progress-finished", nullptr},
    };
    EXPECT_EQ(update_events(), expected);
    EXPECT_EQ(testing::read_file(app_.dirs.executable), package);
    EXPECT_EQ(fs::status(app_.dirs.executable).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"veyrola"});
    EXPECT_EQ(app_.restarts, 1) << "the new executable is started in place of this process";
    EXPECT_FALSE(app_.exit_code);
    EXPECT_EQ(pending_version(), std::nullopt);  // the install step returned: nothing is kept
  }
}

TEST_F(Update, RefusedPackagesReplaceNothingAndKeepTheUpdate) {
  const std::string package = package_of(3000);
  std::string tampered = package;
  // Flips one bit and keeps the length, so nothing but the signature over the contents can tell.
  tampered[1700] ^= 0x01;
  // A rollback dressed up: an older release's signature whose comment is edited to name the new one.
  std::string swapped_comment = release_signed(package, "2.0.5");
  // 13 is the length of "veyrola 2.0.5", and the new text is as long. The trusted comment is
  // itself covered by a signature, which the edit breaks.
  swapped_comment.replace(swapped_comment.find("veyrola 2.0.5"), 13, "veyrola 2.1.0");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n";

  struct Case {
    std::string name;
    std::string signature;
    std::vector<Step> steps;
    std::string error_part;
    // True just for the tampered package: its contents can be judged only once they have all
    // arrived.
    bool finished;  // whether the whole package arrived
  };
  // A crawl: the package at about 400 bytes a second, under the speed floor.
  std::vector<Step> crawl{std::string("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n")};
  for (std::size_t at = 0; at < package.size(); at += 100) {
    crawl.push_back(package.substr(at, 100));
    crawl.push_back(Pause{250ms});
  }
  const std::string larger = package_of(5000);
  // Above the 3000-byte package and below the 5000-byte one. Without a Content-Length the larger
  // one is noticed in passing: 2500 bytes are within the limit, the next 2500 make 5000 and end
  // the download.
  app_.try_state<services::OnlineSettings>()->download_size_limit = 4000;
  const std::vector<Case> cases = {
      {"tampered byte", release_signed(package), pieces(tampered, {3000}), "does not match its signature", true},
      // Refused before the download, from the signature alone.
      {"other key", release_signed(package, "2.1.0", other_key_), pieces(package, {3000}), "made with key", false},
      {"swapped trusted comment", swapped_comment, pieces(package, {3000}), "trusted comment", false},
      {"legacy signature", key_->sign(package, updater::release_comment("2.1.0"), true), pieces(package, {3000}),
       "legacy", false},
      {"truncated download", release_signed(package), {head, package.substr(0, 2000)}, "update download failed", false},
      // The server stays silent until the client has given up.
      {"stalled download", release_signed(package), {head, package.substr(0, 500), Call{[this] { wait_for_stall(); }}},
       "update download failed", false},
      {"missing package", release_signed(package), {ScriptedServer::response(404, "Not Found", "nope")},
       "update download failed: HTTP 404 Not Found", false},
      {"garbled signature", "untrusted comment: x\n%%%\n", pieces(package, {3000}), "invalid signature", false},
      {"slower than the floor", release_signed(package), crawl, "update download failed", false},
      {"announced larger than an update may be", release_signed(package),
       {std::string("HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n") + package},
       "update download failed: the package is 8589934592 bytes, more than the 4000 an update may have", false},
      {"larger than an update may be as it arrives", release_signed(larger), pieces(larger, {2500, 2500}, false),
       "update download failed: the package is larger than the 4000 bytes an update may have", false},
  };
  LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // wait_for_progress() counts these events, so leftovers from an earlier case would let the
    // server send too soon.
    app_.events.clear();
    offer("2.1.0", c.signature);
    serve_package(c.steps);
    // Each round needs a new check, as the signature used by install comes from the kept record.
    ASSERT_TRUE(check());
    auto answer = install();
    stall_over_ = true;
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
    expect_nothing_installed();
    EXPECT_EQ(pending_version(), "2.1.0");
    auto events = update_events();
    EXPECT_EQ(!events.empty() && events.back().first == "update-progress-finished", c.finished);
    // The page shows only that it failed; the reason is in the log.
    EXPECT_TRUE(logs.wait_for("[veyrola_lib::updater][ERROR] install_update: " + answer.error())) << logs.text();
  }
  // Events were cleared at the start of each round, so these belong to the last case, where 5000
  // received bytes must not be reported.
  for (const auto& [name, payload] : app_.emitted())
    if (name == "update-progress") EXPECT_LE(payload["downloaded"].get<std::uint64_t>(), 4000u);

  // The kept update installs on the next call, counting from zero again.
  app_.events.clear();
  offer("2.1.0", release_signed(package));
  serve_package(pieces(package, {1000, 2000}));
  {
    // No check follows the offer above, so the record still holds the signature of the 5000-byte
    // package; it is exchanged in place for the one that fits.
    auto g = state_->pending_update.lock();
    (*g)->signature = base64_encode(release_signed(package));
  }
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_FALSE(progress_events().empty());
  EXPECT_EQ(progress_events().front()["downloaded"], 1000);
  EXPECT_EQ(testing::read_file(app_.dirs.executable), package);
}

// Where the package cannot be written, nothing is downloaded; where the disk fills up on the way
// (a file-size limit plays the full disk: its writes fail the same way), the download stops. Each
// leaves the executable, no temporary file, and a line in the log.
TEST_F(Update, AFolderOrDiskThatCannotTakeThePackageFailsTheDownload) {
  const std::string package = package_of(3000);
  offer("2.1.0", release_signed(package));
  serve_package(pieces(package, {3000}));
  ASSERT_TRUE(check());
  LogCapture logs;

  const auto installed = app_.dirs.executable;
  testing::write_file(folder_ / "file", "");
  // The check has already been made with the usual path; the change affects the install alone.
  app_.dirs.executable = folder_ / "file" / "veyrola";  // its "folder" is a file
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("cannot be written: Not a directory"), std::string::npos) << answer.error();
  EXPECT_TRUE(logs.contains("[veyrola_lib::updater][ERROR] install_update: " + answer.error())) << logs.text();
  for (const auto& request : server_.requests()) EXPECT_FALSE(request.starts_with("GET /pkg ")) << "downloaded for nothing";
  app_.dirs.executable = installed;
  // Removed because expect_nothing_installed() accepts no other file in the folder.
  fs::remove(folder_ / "file");

  ::signal(SIGXFSZ, SIG_IGN);
  // The signal sent on passing the file-size limit would end the process; ignored, it leaves the
  // write to fail with EFBIG, the "File too large" expected below.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Lowers the soft limit alone, which may be raised again without privileges. It holds for the
  // whole process, so it is put back before anything is asserted. The 3000-byte package fails at
  // 1000.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  answer = install();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("writing failed: File too large"), std::string::npos) << answer.error();
  EXPECT_TRUE(logs.contains("[veyrola_lib::updater][ERROR] install_update: " + answer.error())) << logs.text();
  expect_nothing_installed();
  EXPECT_EQ(pending_version(), "2.1.0");
}

// The signed trusted comment names the release: a manifest cannot pass off an older signed
// release (or one for another platform) as the version it offers. Refused before the download,
// with the reason in the log and the kept update left as it was.
TEST_F(Update, APackageIsInstalledOnlyAsTheVersionAndPlatformItsSignatureNames) {
  const std::string package = package_of(3000);
  serve_package(pieces(package, {3000}));
  const std::string platform(updater::platform_key());
  const std::string other_platform = platform == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";
  // The comment must equal the expected text character for character: a missing platform, a
  // trailing space or 2.1.00 for 2.1.0 is enough to refuse it.
  const std::vector<std::string> comments = {
      "veyrola 2.0.5 " + platform,  // an older release offered as 2.1.0: a rollback
      "veyrola 2.1.0 " + other_platform,
      "veyrola 2.1.0",
      "veyrola 2.1.0 " + platform + " ",
      "veyrola 2.1.00 " + platform,
      "timestamp:0 file:veyrola",
  };
  LogCapture logs;
  for (const auto& comment : comments) {
    SCOPED_TRACE(comment);
    app_.events.clear();
    offer("2.1.0", key_->sign(package, comment));
    ASSERT_TRUE(check());
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "signature rejected: the package is signed as \"" + comment + "\", not as \"veyrola 2.1.0 " +
                                  platform + "\"");
    EXPECT_TRUE(logs.wait_for("[veyrola_lib::updater][ERROR] install_update: " + answer.error())) << logs.text();
    EXPECT_FALSE(package_requested());
    EXPECT_TRUE(update_events().empty());
    expect_nothing_installed();
    EXPECT_EQ(pending_version(), "2.1.0");
  }
  // The same package, signed as what it is offered as, installs.
  offer("2.1.0", release_signed(package));
  ASSERT_TRUE(check());
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(app_.dirs.executable), package);
}

// An installation that cannot replace its executable where it is (the package manager's, or a
// folder or file this user cannot change) learns of a newer version but is offered no download,
// and an install asked for anyway fails before anything is fetched.
TEST_F(Update, AnInstallationThatCannotBeReplacedIsOfferedNoDownload) {
  const std::string package = package_of(3000);
  offer("2.1.0", release_signed(package));
  serve_package(pieces(package, {3000}));
  const auto installed = app_.dirs.executable;
  struct Case {
    std::string name;
    std::function<std::unique_ptr<testing::LockedPath>()> arrange;  // a lock held for the case, if any
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"read-only folder",
       [&] { return std::make_unique<testing::LockedPath>(folder_, testing::LockedPath::Kind::ReadOnly); },
       "the folder " + folder_.string() + " cannot be written"},
      {"immutable executable",
       [&] { return std::make_unique<testing::LockedPath>(installed, testing::LockedPath::Kind::Immutable); },
       installed.string() + " is immutable"},
      {"listed by dpkg",
       [&] {
         fs::create_directories(folder_ / "dpkg");
         // One path per line, as dpkg writes its lists. The package's name in the expected reason
         // is the list's file name without .list.
         testing::write_file(folder_ / "dpkg" / "veyrola.list", "/.\n/usr\n" + installed.string() + "\n/usr/share\n");
         app_.try_state<services::OnlineSettings>()->package_database = folder_ / "dpkg";
         return nullptr;
       },
       installed.string() + " belongs to the installed package veyrola"},
      {"system folder",
       [&] {
         app_.dirs.executable = "/usr/lib/veyrola-test/veyrola";
         return nullptr;
       },
       "/usr/lib/veyrola-test/veyrola is in a system folder that the package manager keeps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.dirs.executable = installed;
    // A folder that does not exist names no owner for the executable; the dpkg case points this at
    // a list of its own.
    app_.try_state<services::OnlineSettings>()->package_database = folder_ / "no-dpkg";
    LogCapture logs;
    auto lock = c.arrange();
    // A non-empty reason means the lock did not take hold, so the case is printed as skipped;
    // going on would test an installation that can be replaced.
    if (lock && !lock->reason.empty()) {
      std::cout << "[ SKIPPED CASE ] " << c.name << ": " << lock->reason << "\n";
      continue;
    }
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error();
    // `installable` appears when the answer is false; the usual offer, checked after the loop, has
    // no such key.
    EXPECT_EQ(answer->dump(), R"({"version":"2.1.0","notes":"Fixes","installable":false})");
    EXPECT_NE(logs.text().find("[veyrola_lib::updater][INFO] update: not offered for download, the system's package "
                               "manager updates this installation: " + c.reason),
              std::string::npos)
        << logs.text();
    auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.reason), std::string::npos) << refused.error();
    EXPECT_FALSE(package_requested());
    // Released first, as a read-only folder would refuse the removal that follows.
    // expect_nothing_installed() relies on that removal and on the restored path.
    lock.reset();
    fs::remove_all(folder_ / "dpkg");
    app_.dirs.executable = installed;
    expect_nothing_installed();
  }
  // Where it can be replaced, the offer is the usual one.
  auto answer = check();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"version":"2.1.0","notes":"Fixes"})");
}

// A package server's error answer is named by its status; its body (here a session cookie) is
// neither read into the error nor logged.
TEST_F(Update, AnErrorAnswersBodyStaysOutOfTheErrorAndTheLog) {
  const std::string package = package_of(3000);
  offer("2.1.0", release_signed(package));
  serve_package({ScriptedServer::response(403, "Forbidden", "<html>Set-Cookie: session=SECRET-COOKIE</html>",
                                          "Content-Type: text/html\r\n")});
  ASSERT_TRUE(check());
  LogCapture logs;
  auto answer = install();
  ASSERT_FALSE(answer);
  // Compared as a whole, so any part of the body added to the message would fail here.
  EXPECT_EQ(answer.error(), "update download failed: HTTP 403 Forbidden");
  EXPECT_TRUE(logs.wait_for("[veyrola_lib::updater][ERROR] install_update: update download failed: HTTP 403 Forbidden"));
  EXPECT_EQ(logs.text().find("SECRET-COOKIE"), std::string::npos) << logs.text();
  expect_nothing_installed();
}

// A manifest whose platform entry nests far too deep: the entry is kept with the update, and a
// copy of it would recurse once per level.
TEST_F(Update, AManifestNestedTooDeepIsRefusedAndLogged) {
  // Apart from its 100,000 levels the text is well formed, so the depth limit of 64 is the one
  // reason to refuse it.
  serve_manifest(200, R"({"version":"2.1.0","platforms":{")" + std::string(updater::platform_key()) +
                          R"(":{"url":"http://h/p","signature":"s","more":)" + std::string(100'000, '[') +
                          std::string(100'000, ']') + "}}}");
  LogCapture logs;
  auto answer = check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the update manifest is not valid JSON: JSON nested deeper than 64 levels");
  EXPECT_TRUE(logs.contains("[veyrola_lib::updater][ERROR] check_for_update: " + answer.error())) << logs.text();
}

TEST_F(Update, ReleaseScriptMakesAnInstallableManifest) {
  const std::string package = package_of(2048);
  auto package_file = folder_ / "release-build";
  testing::write_file(package_file, package);
  // The script's arguments are the package file, version, download URL, secret key file and notes;
  // the manifest comes on standard output. Its exit status is not looked at: a failed run shows as
  // a refused check, whose message prints the output.
  std::string command = std::string(VEYROLA_SOURCE_DIR) + "/scripts/sign-release " + package_file.string() +
                        " 2.2.0 " + server_.url("/pkg") + " " + key_->secret_key_file().string() + " 'Better hotkeys' 2>/dev/null";
  std::string output;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) output.append(buf, n);
  }
  fs::remove(package_file);
  serve_manifest(200, output);
  serve_package(pieces(package, {2048}));
  auto answer = check();
  ASSERT_TRUE(answer) << answer.error() << "\n" << output;
  EXPECT_EQ(answer->dump(), R"({"version":"2.2.0","notes":"Better hotkeys"})");
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(app_.dirs.executable), package);
  EXPECT_EQ(app_.restarts, 1);
}

TEST_F(Update, InstallNeedsAKeptUpdateAndASoundLock) {
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no pending update \u2014 check first");

  // A check that finds an update, then one that finds none.
  offer("2.1.0", key_->sign("x"));
  ASSERT_TRUE(check());
  // 2.0.9 is the running version, so this check completes without an offer and clears the record
  // kept by the one before.
  offer("2.0.9", key_->sign("x"));
  ASSERT_TRUE(check());
  answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no pending update \u2014 check first");

  poison(state_->pending_update);
  // A newer version is on offer again, so the failure expected next comes from the lock and not
  // from the manifest.
  offer("2.1.0", key_->sign("x"));
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "update lock poisoned");
  answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "update lock poisoned");
  expect_nothing_installed();
}

TEST_F(Update, CommandsAnswerFromTheRunTime) {
  offer("2.1.0", key_->sign("x"), std::nullopt);
  // The order counts: install comes first while nothing is kept, then the check leaves 2.1.0
  // behind.
  const std::vector<std::tuple<std::string, bool, Json>> calls = {
      {"install_update", false, "no pending update \u2014 check first"},
      {"check_for_update", true, {{"version", "2.1.0"}, {"notes", ""}}},
  };
  for (const auto& [command, ok, value] : calls) {
    SCOPED_TRACE(command);
    auto responder = std::make_shared<testing::RecordingResponder>();
    auto invoke = testing::make_invoke(command, Json::object(), responder);
    ASSERT_TRUE(app::invoke_handler(app_, invoke));
    app_.drain();
    auto answer = responder->answered();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, ok);
    EXPECT_EQ(answer->value, value);
  }
  EXPECT_EQ(pending_version(), "2.1.0");
}

TEST(SelfUpdater, ReplaceExecutableFailsCleanlyWhenTheFolderIsMissing) {
  // The random name makes sure that the folder does not exist. Replacing starts with a temporary
  // file, so its creation is the step that fails.
  auto target = fs::temp_directory_path() / ("no-such-folder-" + random_uuid_v4()) / "veyrola";
  auto replaced = updater::replace_executable(target, "new");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("creating a temporary file failed"), std::string::npos) << replaced.error();
  EXPECT_FALSE(fs::exists(target.parent_path()));
}

TEST(SelfUpdater, ContentLength) {
  // Surrounding spaces are dropped and the rest must be digits. Signs, trailing letters, an
  // exponent and a number past 64 bits all count as no length, not as zero or a cut-off value.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {"3000", 3000}, {" 42 ", 42}, {"0", 0}, {std::nullopt, std::nullopt}, {"", std::nullopt},
      {"-1", std::nullopt}, {"+5", std::nullopt}, {"12abc", std::nullopt}, {"1e3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(updater::parse_content_length(header), expected) << header.value_or("(none)");
}

TEST(Semver, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                              "1.0.1", "1.2.0", "1.10.0", "2.0.9", "2.0.10", "10.0.0"};
  // Neighbours are compared in both directions. beta.2 before beta.11 shows that numeric parts
  // compare as numbers, and alpha.1 before alpha.beta that numbers rank below words.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = semver::parse(ascending[i]), b = semver::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(semver::compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver::compare(*b, *a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata and a leading v do not take part in the order.
  EXPECT_EQ(semver::compare(*semver::parse("2.0.9+a"), *semver::parse("v2.0.9+b")), std::strong_ordering::equal);
  // Too few or too many numbers, leading zeros, letters in a number, and an empty part after a
  // dash, plus or dot are refused.
  for (std::string bad : {"2.0", "2.0.9.1", "02.0.9", "2.0.x", "2.0.9-", "2.0.9-01", "2.0.9+", "", "v", "2..9"})
    EXPECT_FALSE(semver::parse(bad)) << bad;
}

TEST(Minisign, KeyIdTextDropsLeadingZerosAsTheToolDoes) {
  struct Case {
    std::array<std::uint8_t, 8> id;  // as stored: little-endian
    const char* text;
  };
  // The first stored byte is the lowest, so the text reads from the last byte to the first. A
  // final 0x01 gives 123456789ABCDEF, 15 digits and not 16; an id of zeros still gives one digit.
  const Case cases[] = {
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0xF1}, "F123456789ABCDEF"},
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "123456789ABCDEF"},
      {{0x0A, 0, 0, 0, 0, 0, 0, 0}, "A"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(minisign::key_id_text(c.id), c.text);
}

TEST(Minisign, ParsesWhatTheMinisignCommandWrites) {
  MinisignKey key;
  // The configured key is the base64 form of the whole key text, so it is decoded once before the
  // parser sees its lines.
  auto pub = minisign::decode_base64(key.public_key_base64());
  ASSERT_TRUE(pub);
  auto parsed_key = minisign::parse_public_key(*pub);
  ASSERT_TRUE(parsed_key) << parsed_key.error();
  // The comment line names the key id the way minisign shows it.
  EXPECT_NE(pub->find("minisign public key " + minisign::key_id_text(parsed_key->key_id)), std::string::npos) << *pub;
  auto sig = minisign::parse_signature(key.sign("data", "my comment"));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "my comment");
  EXPECT_TRUE(minisign::verify(*parsed_key, *sig, "data"));
  EXPECT_FALSE(minisign::verify(*parsed_key, *sig, "datA"));
  // A key line too short to hold a key, and a signature text that ends after its first line, are
  // refused.
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(minisign::parse_signature("untrusted comment: x\n"));
}

}  // namespace
}  // namespace veyrola
