// The process's way in: panic hook, builder, the context on its own big-stack thread, the backend.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/lib.hpp"
#include "context/context.hpp"
#include "shell/backend.hpp"
#include "support/panic.hpp"

namespace veyrola::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The context is large; it is built on a thread of its own with an 8 MiB stack, joined at once.
shell::Context build_context_on_big_stack() {
  struct Job {
    std::optional<shell::Context> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      j->result = context::generated_context(context::embedded_assets());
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
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("generated context failed during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }
  return std::move(*job.result);
}

}  // namespace

void run() {
  install_panic_hook();
  auto builder = make_builder();
  auto ctx = build_context_on_big_stack();
  shell::run_application(std::move(builder), std::move(ctx));
}


}  // namespace veyrola::app
