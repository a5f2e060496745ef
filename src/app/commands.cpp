/*
 * Takes a page call from its name to its answer. dispatch looks the name up and, by the entry's
 * RunsOn, uses run_call on the calling thread, run_call in a task, or start_call in a task. Both
 * wrap the call in a CommandCall, through which the body reads its arguments and the state, and
 * both send the outcome back through answer. The table is joined from the area lists on first use
 * and stays unchanged afterwards.
 */
#include "app/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "support/json_read.hpp"

namespace veyrola::app {
namespace {

// Picks the JSON reader at compile time. A new argument type needs a branch here and an
// instantiation below; the size test depends on T, so it stops the build only when an unlisted
// type is used.
template <class T>
Result<T> read_value(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) return json_read::read_bool(value);
  else if constexpr (std::is_same_v<T, std::uint8_t>) return json_read::read_u8(value);
  else if constexpr (std::is_same_v<T, std::int8_t>) return json_read::read_i8(value);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return json_read::read_u64(value);
  else if constexpr (std::is_same_v<T, double>) return json_read::read_f64(value);
  else if constexpr (std::is_same_v<T, std::string>) return json_read::read_string(value);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return json_read::read_optional_string(value);
  else if constexpr (std::is_same_v<T, Settings>) return settings_from_json(value);
  else if constexpr (std::is_same_v<T, Json>) return value;
  else static_assert(sizeof(T) == 0, "no argument reader for this type");
}

// Runs one call to its single answer: the body's value, unless the body took the answer channel.
void run_call(const CommandBody& body, shell::App& app, shell::Invoke& invoke) {
  CommandCall call(app, invoke);
  auto outcome = body(call);
  // Checked after the body has run, because the body decides this while running; answering here as
  // well would answer the call twice.
  if (!call.answered_later()) answer(*invoke.responder, outcome);
}

// Starts one call's operation; the answer channel goes with it and is used when it completes.
void start_call(const OperationBody& start, shell::App& app, shell::Invoke& invoke) {
  CommandCall call(app, invoke);
  // The callback shares ownership of the responder, since the invoke and the CommandCall may be
  // gone when the work completes. The CommandCall holds only references, so an operation must not
  // keep it after returning.
  start(call, [responder = invoke.responder](Result<Json> outcome) { answer(*responder, outcome); });
}

std::vector<Command> union_of_areas() {
  std::vector<Command> table;
  for (auto area : {core_commands, window_commands, overlay_commands, account_commands, analytics_commands,
                    update_commands}) {
    for (auto& command : area()) {
      bool known = false;
      for (const auto& c : table) known = known || c.name == command.name;
      // Two areas claiming one name is a programming error, so it panics when the table is built
      // instead of letting one entry hide the other.
      if (known) panic(fmt::format("command `{}` is listed twice", command.name));
      table.push_back(std::move(command));
    }
  }
  return table;
}

}  // namespace

void answer(shell::Responder& responder, const Result<Json>& outcome) {
  if (outcome) responder.resolve(*outcome);
  else responder.reject(Json(outcome.error()));
}

std::shared_ptr<shell::Responder> CommandCall::answer_later() {
  answered_later_ = true;
  return invoke_.responder;
}

// Fails with a text for the page, not a panic, when no AppState has been managed on the
// application.
Result<std::shared_ptr<AppState>> CommandCall::state() {
  if (auto s = app_.try_state<AppState>()) return s;
  return fail(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      "state", name()));
}

// Checks the payload kind, then the key, then the value, and wraps each failure the same way.
// Without its key, save_settings answers "invalid args `settings` for command `save_settings`:
// command save_settings missing required key settings".
template <class T>
Result<T> CommandCall::arg(std::string_view key) {
  auto invalid = [&](const std::string& reason) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name(), reason));
  };
  // The string alternative is a bytes payload, which has no keys; it is an error even for an
  // optional argument.
  if (std::holds_alternative<std::string>(invoke_.payload))
    return invalid(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                               name(), key));
  const Json& args = std::get<Json>(invoke_.payload);
  // A payload that is not an object holds no keys.
  const Json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(std::string(key)); it != args.end()) value = &*it;
  }
  if (!value) {
    // Only an optional string may be absent. A Json argument needs its key, but a null under that
    // key is passed on as a value.
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return std::optional<std::string>{};
    else return invalid(fmt::format("command {} missing required key {}", name(), key));
  }
  auto read = read_value<T>(*value);
  if (!read) return invalid(read.error());
  return std::move(*read);
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here.
template Result<bool> CommandCall::arg<bool>(std::string_view);
template Result<std::uint8_t> CommandCall::arg<std::uint8_t>(std::string_view);
template Result<std::int8_t> CommandCall::arg<std::int8_t>(std::string_view);
template Result<std::uint64_t> CommandCall::arg<std::uint64_t>(std::string_view);
template Result<double> CommandCall::arg<double>(std::string_view);
template Result<std::string> CommandCall::arg<std::string>(std::string_view);
template Result<std::optional<std::string>> CommandCall::arg<std::optional<std::string>>(std::string_view);
template Result<Settings> CommandCall::arg<Settings>(std::string_view);
template Result<Json> CommandCall::arg<Json>(std::string_view);

// The ordinary body stays null; dispatch tests for Operation before it would reach for that body.
Command operation(std::string_view name, OperationBody start) {
  return {name, RunsOn::Operation, nullptr, std::move(start)};
}

const std::vector<Command>& command_table() {
  // Built once, at the first call, even if several threads arrive together.
  static const std::vector<Command> table = union_of_areas();
  return table;
}

// True means the call was taken, not that it succeeded. On false the invoke is untouched; after a
// spawn it has been moved from, so the caller must not read it again.
bool dispatch(const std::vector<Command>& table, shell::App& app, shell::Invoke& invoke) {
  const Command* command = nullptr;
  for (const auto& c : table)
    if (c.name == invoke.command) command = &c;
  if (!command) return false;
  if (command->runs_on == RunsOn::Main) {
    run_call(command->body, app, invoke);
    return true;
  }
  if (command->runs_on == RunsOn::Operation) {
    // The start function is copied, so the task does not depend on the table passed in; the
    // application is held by reference and must outlive the task.
    app.runtime().spawn([&app, start = command->start, call = std::move(invoke)]() mutable { start_call(start, app, call); });
    return true;
  }
  // The task owns the call; it reads the inputs, so argument errors are answered from there.
  app.runtime().spawn([&app, body = command->body, call = std::move(invoke)]() mutable { run_call(body, app, call); });
  return true;
}

bool invoke_handler(shell::App& app, shell::Invoke& invoke) { return dispatch(command_table(), app, invoke); }

}  // namespace veyrola::app
