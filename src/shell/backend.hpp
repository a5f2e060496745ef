#pragma once
// The desktop backend's entry: builds the application from the builder and the context and runs
// the event loop on the calling (main) thread. Never returns.
#include "shell/builder.hpp"
#include "shell/context.hpp"

namespace veyrola::shell {
[[noreturn]] void run_application(Builder builder, Context context);
}
