// The built control page in the real web view: its endless loops are stepped by the page's own
// timer (the engine's clock has them paused) while the window shows and has the focus, not while
// one rests, and stand still while the window is hidden or another window has the focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "context/context.hpp"
#include "harness.hpp"
#include "shell/assets.hpp"

// Xlib defines `Status` as a macro: its headers come after every header that uses the name.
#include <gdk/gdkx.h>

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

// Gives the X input focus to a window, as a window manager does when the user picks it.
void focus_x_window(GtkWindow* window) {
  gdk_display_sync(gdk_display_get_default());  // a map GTK has asked for reaches the server first
  const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(xid)).c_str()), 0);
}

// Answers whether the page has the focus, once it says `want` (or what it says at the deadline).
bool page_focus_becomes(shell::Window& window, bool want) {
  const std::string body = std::string("const end = Date.now() + 5000;\n") +
                           "while (document.hasFocus() !== " + (want ? "true" : "false") +
                           " && Date.now() < end) await new Promise((r) => setTimeout(r, 20));\n"
                           "return document.hasFocus();";
  auto r = GtkHarness::run_js(window, body, 10s);
  return r && *r == "true";
}

// The control window as the product builds it, with the built page loaded.
std::shared_ptr<shell::Window> control_window() {
  testing::HarnessOptions o;
  o.files = built_page();
  EXPECT_TRUE(o.files.count("/index.html"));
  auto& app = GtkHarness::app(o);
  return GtkHarness::open_page(app, "control", "index.html", 607, 823);
}

GtkWindow* gtk_of(shell::Window& w) { return dynamic_cast<shell::gtk::GtkShellWindow&>(w).gtk_window(); }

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
  // Where in its turn the glint's own timing puts it `ms` after its time read `from`.
  const turn = (from, ms) => {
    const { duration, delay } = glint.effect.getTiming();
    return (((from + ms - delay) % duration) + duration) % duration / duration;
  };
  // While it rests its time stands still, so where it truly is comes from the last moment it was
  // seen moving (its pass, 0.74–0.92) and the wall clock since. Then it is watched for 600 ms from
  // early in a rest (0.05–0.6 of 0–0.74); a watch a busy machine ran past the rest is taken again.
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const end = Date.now() + 40000;
  let seen;
  while (Date.now() < end) {
    const f = turn(glint.currentTime, 0);
    if (glint.playState === 'paused' && f > 0.76 && f < 0.9) seen = [glint.currentTime, performance.now()];
    const now = seen ? turn(seen[0], performance.now() - seen[1]) : -1;
    if (!(now >= 0.05 && now <= 0.6)) {
      await sleep(20);
      continue;
    }
    const [glint0, glow0] = [glint.currentTime, glow.currentTime];
    await sleep(600);
    if (turn(seen[0], performance.now() - seen[1]) > 0.72) continue;
    return { glint: glint.currentTime === glint0, glowMoved: glow.currentTime > glow0, state: glint.playState };
  }
  return 'no watch within a rest';
)";

TEST(LoopPace, TheTimerStepsLoopsWhileShownAndNothingWhileHidden) {
  auto window = control_window();
  ASSERT_TRUE(window);
  focus_x_window(gtk_of(*window));
  ASSERT_TRUE(page_focus_becomes(*window, true));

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
  // Shown again, the window takes the focus as from a window manager (none runs here).
  focus_x_window(gtk_of(*window));
  ASSERT_TRUE(page_focus_becomes(*window, true));
  EXPECT_EQ(sample(), stepped);

  auto still = GtkHarness::run_js(*window, kResting, 60s);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(shell::Json::parse(*still), (shell::Json{{"glint", true}, {"glowMoved", true}, {"state", "paused"}}));
}

// A game or any other window taking the focus: the decorative loops rest (their time stands still)
// whether that window covers the control window or lies beside it, and move again once the
// control window has the focus back.
TEST(LoopPace, DecorativeLoopsRestWhileAnotherWindowHasTheFocus) {
  auto window = control_window();
  ASSERT_TRUE(window);
  const auto sample = [&] {
    auto r = GtkHarness::run_js(*window, kSample, 15s);
    EXPECT_TRUE(r) << r.error();
    return r ? shell::Json::parse(*r) : shell::Json();
  };
  const shell::Json stepped = {{"state", "paused"}, {"moved", true}};
  const shell::Json resting = {{"state", "paused"}, {"moved", false}};
  focus_x_window(gtk_of(*window));
  ASSERT_TRUE(page_focus_becomes(*window, true));
  EXPECT_EQ(sample(), stepped);

  struct Case {
    const char* name;
    int x, y, width, height;
  };
  for (const Case& c : {Case{"full-screen, over the control window", 0, 0, 1920, 1080},
                        Case{"beside the control window", 1000, 0, 800, 600}}) {
    SCOPED_TRACE(c.name);
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(other), c.x, c.y);
    gtk_window_set_default_size(GTK_WINDOW(other), c.width, c.height);
    gtk_widget_show(other);
    ASSERT_TRUE(GtkHarness::pump_until([&] { return gtk_widget_get_mapped(other); }, 5s));
    focus_x_window(GTK_WINDOW(other));
    EXPECT_FALSE(page_focus_becomes(*window, false));
    EXPECT_EQ(sample(), resting);

    focus_x_window(gtk_of(*window));
    EXPECT_TRUE(page_focus_becomes(*window, true));
    EXPECT_EQ(sample(), stepped);
    gtk_widget_destroy(other);
    GtkHarness::pump_for(100ms);
  }
}

}  // namespace
}  // namespace veyrola
