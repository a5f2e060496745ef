#pragma once
// In-process GTK harness for integration tests: one GtkShellApp per test process (GTK starts
// once), started without entering the main loop; tests pump the loop until what they wait for
// has happened. Runs under tests/support/with-desktop.sh (Xvfb, D-Bus, keyring).
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace veyrola::testing {

using namespace std::chrono_literals;

struct HarnessOptions {
  // The app's own files, uncompressed: path ("/index.html") → content.
  std::map<std::string, std::string> files;
  std::optional<shell::EmbeddedAssets> assets;  // in place of `files`: a ready table (the built page)
  std::vector<shell::Facility> facilities;  // none by default
  shell::InvokeHandler invoke_handler;      // the program's commands; none by default
  std::optional<shell::Grants> grants;      // default: the five shell commands the page uses and
                                            // the program's own, all for the control window
  std::string dev_server;                   // a development build's page server; none by default
};

class GtkHarness {
 public:
  // The shared app; `options` only count on the first call of the process.
  static shell::gtk::GtkShellApp& app(const HarnessOptions& options = {});

  // Runs the main loop until `done` is true or the time is up; answers `done()`.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  static void pump_for(std::chrono::milliseconds duration);

  // Runs `body` as an async function in the window's page (main world) and answers the JSON text
  // of what it returns (awaiting a promise); an exception becomes an error with its message.
  static Result<std::string> run_js(shell::Window& window, const std::string& body,
                                    std::chrono::milliseconds timeout = 10s);
  // Builds a window labelled `label` on one of the app's own pages (`url`, e.g. "index.html") at
  // the given size and waits for its page; null (and why on stderr) when it could not.
  static std::shared_ptr<shell::Window> open_page(shell::App& app, const std::string& label, const std::string& url,
                                                  double width, double height);
  // Destroys the label's kept-warm spare view, if there is one, and waits (briefly) for its web
  // process to end: the next window with the label starts a web process of its own.
  static void drop_spare(shell::gtk::GtkShellApp& app, const std::string& label);
  // Waits until the window's page has finished loading.
  static bool wait_loaded(shell::Window& window, std::chrono::milliseconds timeout = 10s);
  // Whether the window manager is told that the user may resize the window: false when the
  // window's size hints hold it at one size (least = most).
  static bool user_may_resize(GtkWindow* window);

  // A page-side call of a command through the relay, as the page library makes it; as a body for
  // `run_js` it answers {"ok":…,"value":…}, or "no answer" after five seconds.
  static std::string invoke_js(const std::string& cmd, const std::string& args = "{}");

  // Runs a program to its end while the main loop goes on; answers its exit status, or -1 when
  // it could not start or did not end in time.
  static int run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s);

  // Brotli-compressed table entries for the given files (kept alive for the process).
  static shell::EmbeddedAssets make_assets(const std::map<std::string, std::string>& files);
};

}  // namespace veyrola::testing
