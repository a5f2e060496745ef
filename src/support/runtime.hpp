#pragma once
// The async run time: a worker pool for tasks (asynchronous commands, background jobs) and a
// separate blocking pool for work that may sit in a system call (name resolution, file I/O).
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
  // For timers and sockets that belong to the worker pool.
  asio::any_io_executor executor();
  // Waits for queued tasks to finish (tests only; the program never joins its tasks).
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veyrola
