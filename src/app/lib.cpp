/*
 * Builds the shell context on a thread of its own, configures the builder with its facilities and
 * hooks, and prepares the shared state when the shell calls the setup hook. Setup loads the
 * settings, wraps them in AppState and gives that to the app before hotkeys, tray and window
 * events are wired up. Closing the control window ends the whole program.
 */
#include "app/lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/commands.hpp"
#include "app/hotkeys.hpp"
#include "app/tray.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "build_config.hpp"
#include "overlay/overlay.hpp"
#include "services/update.hpp"
#include "support/log.hpp"
#include "support/panic.hpp"
#include "support/uuid.hpp"

namespace veyrola::app {
namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
}  // namespace

shell::Context build_context_on_big_stack(std::function<shell::Context()> make) {
  struct Job {
    std::function<shell::Context()> make;
    std::optional<shell::Context> result;
  } job{std::move(make), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // Captures nothing, because pthread_create takes a plain function pointer; the job travels
  // through `arg`. An exception leaving a thread's start function would terminate the program, so
  // a throw is reported here and leaves `result` empty.
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      j->result = j->make();
    } catch (...) {
      panic_hook(describe_panic(std::current_exception()));
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    panic("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  // `job` lives in this stack frame, so the thread must have ended before the result is read.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("generated context failed during creation\n", stderr);
    // _Exit runs no destructors and need not flush streams, hence the explicit flush.
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }
  return std::move(*job.result);
}

shell::Builder make_builder() {
  shell::Builder builder;
  builder.single_instance([](shell::App& app, std::vector<std::string> argv, std::string cwd) {
    on_second_instance(app, std::move(argv), std::move(cwd));
  });
  log::Config logging;  // the file path is resolved by the shell in the app's log folder
  logging.file = "veyrola.log";
  logging.max_bytes = log::kDefaultMaxBytes;
  logging.to_stdout = true;
  logging.min_level = log::Level::Debug;
  builder.log(logging)
      .store()
      .opener()
      .global_shortcut()
      .autostart({})
      .updater()
      .process()
      .setup(on_setup)
      .on_invoke(invoke_handler);
  return builder;
}

std::shared_ptr<shell::Window> control_window(shell::App& app) { return app.get_window("control"); }

Status on_setup(shell::App& app) {
  log::info(log::target::lib, "Veyrola v{} [{}] starting", app.context().package.version,
            shell::environment_label(app.context()));
  services::warn_if_updates_disabled(app);

  // AppState does not exist yet, so this reads the store, and the persist below writes on this
  // thread without the background writer.
  Settings settings = load_settings(app);
  Status saved;
  if (settings.device_id.empty()) {
    // If the save fails, the id still serves this run. With an id already present `saved` stays a
    // success and `note_outcome` reports nothing.
    settings.device_id = random_uuid_v4();
    if (saved = persist_settings(app, settings); !saved) {
      std::fprintf(stderr, "analytics: failed to persist device_id: %s\n", saved.error().c_str());
      std::fflush(stderr);
    }
  }
  // Copied out before `settings` is moved into the state.
  Hotkeys hotkeys = settings.hotkeys;

  auto state = std::make_shared<AppState>(std::move(settings));
  // A settings folder that cannot be written shows in the log and on the control page.
  state->settings_writes.note_outcome(app, saved);
  app.manage(std::move(state));
  overlay::follow_monitor_changes(app);

  spawn_startup_hotkey_registration(app, std::move(hotkeys));

  // A tray that cannot be built fails the setup, and the close handler is then not attached.
  if (auto tray = build_tray(app); !tray) return tray;

  if (auto control = control_window(app)) {
    control->on_window_event([&app](shell::WindowEvent event) { on_control_window_event(app, event); });
  }
  return {};
}

void on_control_window_event(shell::App& app, shell::WindowEvent event) {
  // A key capture is for keys pressed in this window; once it has lost the focus the hotkeys
  // come back, whatever the page says or fails to say (a binding that fails is logged there).
  if (event == shell::WindowEvent::Unfocused) {
    (void)end_hotkey_capture(app);
    return;
  }
  if (event != shell::WindowEvent::CloseRequested) return;
  log::info(log::target::lib, "control window close requested \u2014 quitting");
  if (auto overlay = app.get_window("overlay")) {
    if (auto destroyed = overlay->destroy(); !destroyed)
      log::warn(log::target::lib, "overlay destroy on exit failed: {}", destroyed.error());
  }
  app.exit(0);
}

}  // namespace veyrola::app
