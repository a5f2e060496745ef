#pragma once
// Work for the GTK main thread: posted (fire-and-forget) or invoked with the caller waiting.
#include <functional>
#include <future>

namespace veyrola::shell::gtk {

void mark_main_thread();
bool is_main_thread();

// Runs `work` at once when called on the main thread, otherwise queues it for the main loop.
// Queued work runs in the order it was posted.
void post(std::function<void()> work);

// Runs `work` on the main thread and returns its result; a caller on another thread waits.
template <class F>
auto invoke_sync(F&& work) -> decltype(work()) {
  using R = decltype(work());
  if (is_main_thread()) return work();
  std::packaged_task<R()> task(std::forward<F>(work));
  auto future = task.get_future();
  post([&task] { task(); });
  return future.get();
}

}  // namespace veyrola::shell::gtk
