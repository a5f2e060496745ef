#pragma once
// Process start: the panic hook, the shell's facilities in their order, the built-in context and
// the event loop; and the setup hook that runs once the loop is ready.
#include <functional>

#include "shell/app.hpp"
#include "shell/builder.hpp"

namespace veyrola::app {

[[noreturn]] void run();

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
// A failure there prints one line on standard error and ends the process with code 101.
shell::Context build_context_on_big_stack(std::function<shell::Context()> make);

// The builder exactly as `run` configures it (facilities in order, hooks set).
shell::Builder make_builder();

Status on_setup(shell::App& app);
void on_control_window_event(shell::App& app, shell::WindowEvent event);
std::shared_ptr<shell::Window> control_window(shell::App& app);

}  // namespace veyrola::app
