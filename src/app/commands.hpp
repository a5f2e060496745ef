#pragma once
// The command dispatcher: the page's calls of the program's own commands, matched by exact name,
// run either inline on the main thread or as a task on the async run time. A command that waits
// on the network or a person is an operation: its task only starts it, and the call is answered
// when the operation completes, so no thread waits with it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "shell/app.hpp"

namespace veyrola::app {

using shell::Json;

// One call as a command body sees it: the application handle, AppState and the argument readers.
// Readers answer the dispatcher's rejection texts ("invalid args `{}` for command `{}`: {}", …),
// so a body reads its inputs in table order and returns the first error it gets.
class CommandCall {
 public:
  CommandCall(shell::App& app, shell::Invoke& invoke) : app_(app), invoke_(invoke) {}
  shell::App& app() { return app_; }
  const std::string& name() const { return invoke_.command; }

  Result<std::shared_ptr<AppState>> state();
  // T: bool, std::uint8_t, std::int8_t, std::uint64_t, double, std::string,
  // std::optional<std::string>, Settings, Json (any value, key required).
  template <class T>
  Result<T> arg(std::string_view key);

  // For a body that answers after it returns (a main-thread command whose settings write ends on
  // the writer's thread): takes the call's answer channel; the dispatcher then leaves the answer
  // to whoever holds it, and the body's own return value is ignored.
  std::shared_ptr<shell::Responder> answer_later();
  bool answered_later() const { return answered_later_; }

 private:
  shell::App& app_;
  shell::Invoke& invoke_;
  bool answered_later_ = false;
};

// Answers a call from a later outcome: the value, or the error text as a JSON string.
void answer(shell::Responder& responder, const Result<Json>& outcome);

enum class RunsOn { Main, Worker, Operation };
// A body answers a JSON result (null for none) or an error text.
using CommandBody = std::function<Result<Json>(CommandCall&)>;
// An operation's body reads its inputs, starts the work and returns; the work answers once
// through `answer`, from any thread.
using OperationBody = std::function<void(CommandCall&, Done<Json> answer)>;

struct Command {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;              // Main and Worker
  OperationBody start = nullptr;  // Operation
};
// A command that runs as an operation (a worker command that answers on completion).
Command operation(std::string_view name, OperationBody start);

// Each area contributes its commands; the dispatcher's table is their union.
std::vector<Command> core_commands();      // app_env, overlay_shown, load/save_settings, settings_kept
std::vector<Command> window_commands();    // hotkeys, autostart, grow_window, back_to_settings
std::vector<Command> overlay_commands();   // monitors, overlay on/off, volume, mute, opacity
std::vector<Command> account_commands();   // session, sign-in, bootstrap, config
std::vector<Command> analytics_commands(); // track_event, track_startup_events, set_analytics_identity
std::vector<Command> update_commands();    // check_for_update, install_update

const std::vector<Command>& command_table();

// Dispatch of one call against a table: exact byte match of the name, else false (unanswered).
// Main commands run now on this thread; worker and operation commands move the whole call into a
// task on the run time and read their inputs there.
bool dispatch(const std::vector<Command>& table, shell::App& app, shell::Invoke& invoke);

// The dispatcher hook: true when the name is one of the program's commands (answered now or later).
bool invoke_handler(shell::App& app, shell::Invoke& invoke);

}  // namespace veyrola::app
