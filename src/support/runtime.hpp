#pragma once
// The async run time: a worker pool for tasks (asynchronous commands, background jobs), a
// separate blocking pool for work that may sit in a system call (name resolution, file I/O), and
// one ordered lane for calls that may wait on a person.
// A task that throws is reported through the panic hook and ends; the pool keeps running.
// Long waits (sockets, timers, HTTP transfers) are asynchronous operations on the worker pool's
// event loop; no task sits in one.
#include <functional>
#include <memory>
#include <typeindex>

#include <asio/any_io_executor.hpp>

#include "support/result.hpp"

namespace veyrola {

// How an asynchronous operation answers: called exactly once, from whichever thread finished it.
template <class T>
using Done = std::function<void(Result<T>)>;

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

  // The one T of this run time (T is built from the run time on first use). It is destroyed after
  // the pools have stopped and before they are torn down, so none of its handlers can outlive it
  // and its timers and sockets go while their event loop still exists.
  template <class T>
  T& component() {
    return *static_cast<T*>(component(typeid(T), [this] { return std::static_pointer_cast<void>(std::make_shared<T>(*this)); }).get());
  }

 private:
  std::shared_ptr<void> component(std::type_index type, const std::function<std::shared_ptr<void>()>& make);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veyrola
