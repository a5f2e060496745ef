// Page → native → page round trip of `app_env` in the real web view: the page makes the calls
// one after another and times each from its call to the reply; median and p99 are printed.
#include <cstdio>
#include <cstdlib>

#include "app/commands.hpp"
#include "harness.hpp"
#include "page_call.hpp"

int main(int argc, char** argv) {
  using veyrola::testing::GtkHarness;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  veyrola::testing::HarnessOptions options;
  options.invoke_handler = veyrola::app::invoke_handler;
  auto& app = GtkHarness::app(options);
  veyrola::shell::WebviewWindowOptions o;
  o.label = "control";
  o.url = "index.html";
  auto window = app.build_window(o);
  if (!window || !GtkHarness::wait_loaded(**window)) {
    std::fprintf(stderr, "the control page did not load\n");
    return 1;
  }
  const std::string script = R"(
    const call = () => )" + veyrola::bench::kRelayedAppEnvCall + R"(;
    for (let i = 0; i < 100; i++) await call();  // warm-up
    const times = [];
    for (let i = 0; i < )" + std::to_string(calls) + R"(; i++) {
      const t0 = performance.now();
      const v = await call();
      times.push(performance.now() - t0);
      if (v !== 'PROD') throw new Error('unexpected answer ' + v);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
    // The page's clock may be coarsened; report its step so the figures can be read right.
    let step = Infinity;
    for (let i = 0; i < 50; i++) { const a = performance.now(); let b; while ((b = performance.now()) === a); step = Math.min(step, b - a); }
    return {clock_step_ms: step, calls: times.length, median_ms: at(0.5), p99_ms: at(0.99), max_ms: times[times.length - 1],
            mean_ms: times.reduce((a, b) => a + b, 0) / times.length};)";
  // The main loop blocks in poll as the program's own loop does (the test harness's pump sleeps
  // between idle iterations, which would be measured too).
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  auto* view = dynamic_cast<veyrola::shell::gtk::GtkShellWindow&>(**window).web_view();
  const std::string wrapped = "return JSON.stringify(await (async () => {" + script + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  std::printf("bridge round trip of app_env: %s\n", outcome.text.c_str());
  return outcome.text.starts_with("error") ? 1 : 0;
}
