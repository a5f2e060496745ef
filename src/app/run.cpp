// The process's way in: panic hook, builder, the context on its own big-stack thread, the backend.
#include "app/lib.hpp"
#include "context/context.hpp"
#include "shell/backend.hpp"
#include "support/descriptors.hpp"
#include "support/panic.hpp"

namespace veyrola::app {
void run() {
  // Whatever the process that started this one left open is not passed on to the processes this
  // one starts (its web processes, an updated image).
  descriptors::seal_all();
  install_panic_hook();
  auto builder = make_builder();
  auto ctx = build_context_on_big_stack([] { return context::generated_context(context::embedded_assets()); });
  shell::run_application(std::move(builder), std::move(ctx));
}

}  // namespace veyrola::app
