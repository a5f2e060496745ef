// Dragging a slider for five seconds: `set_opacity` and `set_volume` at 60 a second through the
// dispatcher on the real GTK main loop, each one a settings change written to the settings file.
// Printed: the longest main-loop stall (the largest lateness of a 1 ms heartbeat timer) and the
// longest time one command call held the main thread.
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "harness.hpp"
#include "support/recording_responder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using veyrola::testing::GtkHarness;

struct Drag {
  veyrola::shell::App* app = nullptr;
  Clock::time_point end;
  Clock::time_point last_beat;
  double longest_stall_ms = 0;
  double longest_call_ms = 0;
  int calls = 0;
  int failed = 0;
  std::vector<std::shared_ptr<veyrola::testing::RecordingResponder>> answers;
  bool done = false;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

gboolean heartbeat(gpointer data) {
  auto* d = static_cast<Drag*>(data);
  auto now = Clock::now();
  d->longest_stall_ms = std::max(d->longest_stall_ms, ms(now - d->last_beat) - 1.0);
  d->last_beat = now;
  return d->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean slider_frame(gpointer data) {
  auto* d = static_cast<Drag*>(data);
  if (Clock::now() >= d->end) {
    d->done = true;
    return G_SOURCE_REMOVE;
  }
  const bool opacity = d->calls % 2 == 0;
  auto responder = std::make_shared<veyrola::testing::RecordingResponder>();
  auto invoke = veyrola::testing::make_invoke(opacity ? "set_opacity" : "set_volume",
                                              {{opacity ? "opacity" : "volume", 20 + d->calls % 80}}, responder);
  auto t0 = Clock::now();
  veyrola::app::invoke_handler(*d->app, invoke);
  d->longest_call_ms = std::max(d->longest_call_ms, ms(Clock::now() - t0));
  d->answers.push_back(responder);
  ++d->calls;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  veyrola::testing::HarnessOptions options;
  options.invoke_handler = veyrola::app::invoke_handler;
  options.facilities = {veyrola::shell::Facility::Store};
  auto& app = GtkHarness::app(options);
  app.manage(std::make_shared<veyrola::app::AppState>(veyrola::app::load_settings(app)));

  Drag drag;
  drag.app = &app;
  drag.end = Clock::now() + std::chrono::seconds(5);
  drag.last_beat = Clock::now();
  g_timeout_add(1, heartbeat, &drag);
  g_timeout_add(1000 / 60, slider_frame, &drag);
  while (!drag.done) g_main_context_iteration(nullptr, TRUE);
  // Every call answers (late answers come from the settings writer).
  auto until = Clock::now() + std::chrono::seconds(10);
  for (auto& a : drag.answers) {
    while (!a->answered() && Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    if (!a->answered() || !a->answered()->ok) ++drag.failed;
  }
  std::printf("slider drag, 5 s at 60 commands/s: %d calls, %d not answered ok; longest main-loop stall %.2f ms; "
              "longest command call on the main thread %.2f ms\n",
              drag.calls, drag.failed, drag.longest_stall_ms, drag.longest_call_ms);
  return drag.failed == 0 ? 0 : 1;
}
