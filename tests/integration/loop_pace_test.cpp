// The built control page in the real web view: its endless loops are stepped by the page's own
// timer (the engine's clock has them paused) while the window shows, not while one rests, and
// stand still while the window is hidden.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "harness.hpp"
#include "shell/assets.hpp"

namespace veyrola {
namespace {

using namespace std::chrono_literals;
using testing::GtkHarness;

// The embedded page's files, uncompressed, for the harness to serve.
std::map<std::string, std::string> built_page() {
  const auto assets = context::embedded_assets();
  std::map<std::string, std::string> files;
  for (const auto& f : assets.files) {
    std::string path(f.path);
    if (auto served = shell::serve_asset(assets, path)) files[path] = std::move(served->body);
  }
  return files;
}

// Play state of the glow's loop and how far its time moved over 400 ms.
const char* kSample = R"(
  const deadline = Date.now() + 8000;
  while (!document.querySelector('.glow') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const loop = document.querySelector('.glow')?.getAnimations()[0];
  if (!loop) return 'no loop';
  await new Promise((r) => setTimeout(r, 100));
  const t0 = loop.currentTime;
  await new Promise((r) => setTimeout(r, 400));
  return { state: loop.playState, moved: loop.currentTime > t0 };
)";

// The wordmark's glint holds still for most of its turn: while it does, its time is not moved (no
// frame is painted for it), while the glow beside it keeps being stepped.
const char* kResting = R"(
  const deadline = Date.now() + 8000;
  while (!document.querySelector('.glow') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const glint = document.getAnimations().find((a) => a.animationName === 'vyrLogoGlint');
  const glow = document.querySelector('.glow')?.getAnimations()[0];
  if (!glint || !glow) return 'no loops';
  const turn = () => glint.effect.getComputedTiming().progress;
  // Wait for the early part of a rest (progress 0.05–0.6 of 0–0.74), at most one turn.
  while (!(turn() >= 0.05 && turn() <= 0.6) && Date.now() < deadline + 8000) await new Promise((r) => setTimeout(r, 50));
  const [glint0, glow0] = [glint.currentTime, glow.currentTime];
  await new Promise((r) => setTimeout(r, 600));
  return { glint: glint.currentTime === glint0, glowMoved: glow.currentTime > glow0, state: glint.playState };
)";

TEST(LoopPace, TheTimerStepsLoopsWhileShownAndNothingWhileHidden) {
  testing::HarnessOptions o;
  o.files = built_page();
  ASSERT_TRUE(o.files.count("/index.html"));
  auto& app = GtkHarness::app(o);
  shell::WebviewWindowOptions w;
  w.label = "control";
  w.url = "index.html";
  w.width = 607;
  w.height = 823;
  auto built = app.build_window(w);
  ASSERT_TRUE(built) << built.error();
  auto window = *built;
  ASSERT_TRUE(GtkHarness::wait_loaded(*window));

  const auto sample = [&] {
    auto r = GtkHarness::run_js(*window, kSample, 15s);
    EXPECT_TRUE(r) << r.error();
    return r ? shell::Json::parse(*r) : shell::Json();
  };
  const shell::Json stepped = {{"state", "paused"}, {"moved", true}};
  EXPECT_EQ(sample(), stepped);
  ASSERT_TRUE(window->hide());
  GtkHarness::pump_for(300ms);
  EXPECT_EQ(sample(), (shell::Json{{"state", "paused"}, {"moved", false}}));
  ASSERT_TRUE(window->show());
  GtkHarness::pump_for(300ms);
  EXPECT_EQ(sample(), stepped);

  auto still = GtkHarness::run_js(*window, kResting, 25s);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(shell::Json::parse(*still), (shell::Json{{"glint", true}, {"glowMoved", true}, {"state", "paused"}}));
}

}  // namespace
}  // namespace veyrola
