#pragma once
// The async run time: a worker pool for tasks (asynchronous commands, background jobs), a
// separate blocking pool for work that may sit in a system call (name resolution, file I/O), and
// one ordered lane for calls that may wait on a person.
// A task that throws is reported through the panic hook and ends; the pool keeps running.
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

namespace veyrola {

class Runtime {
 public:
  Runtime(unsigned workers = 4, unsigned blocking = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // One thread of its own, tasks in the order given: for calls that may wait on a person (a
  // keyring unlock prompt) and must neither hold the main loop nor a worker.
  void spawn_ordered(std::function<void()> task);
  // For timers and sockets that belong to the worker pool.
  asio::any_io_executor executor();
  // Waits for queued tasks to finish (tests only; the program never joins its tasks).
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veyrola
