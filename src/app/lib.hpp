#pragma once
// Process start: the panic hook, the shell's facilities in their order, the built-in context and
// the event loop; and the setup hook that runs once the loop is ready.
#include "shell/app.hpp"
#include "shell/builder.hpp"

namespace veyrola::app {

[[noreturn]] void run();

// The builder exactly as `run` configures it (facilities in order, hooks set).
shell::Builder make_builder();

Status on_setup(shell::App& app);
void on_control_window_event(shell::App& app, shell::WindowEvent event);
std::shared_ptr<shell::Window> control_window(shell::App& app);

}  // namespace veyrola::app
