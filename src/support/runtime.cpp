/*
 * Runs work on three asio thread pools and keeps one lazily built object per type. Each spawn call
 * posts its task to one pool, wrapped so that an exception is reported instead of escaping into
 * the pool's thread. Destruction stops and joins the pools, then releases the shared objects while
 * the pools still exist.
 */
#include "support/runtime.hpp"

#include <exception>
#include <map>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "support/panic.hpp"

namespace veyrola {

struct Runtime::Impl {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool ordered{1};
  std::mutex components_mutex;
  std::map<std::type_index, std::shared_ptr<void>> components;  // declared after the pools: goes first
  Impl(unsigned w, unsigned b) : workers(w), blocking(b) {}
};

namespace {
std::function<void()> guarded_task(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      panic_hook(describe_panic(std::current_exception()));
    }
  };
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>(workers, blocking)) {}
Runtime::~Runtime() {
  // All three are stopped before any join, so no pool goes on taking queued tasks while another is
  // being waited for.
  impl_->workers.stop();
  impl_->blocking.stop();
  impl_->ordered.stop();
  impl_->workers.join();
  impl_->blocking.join();
  impl_->ordered.join();
  impl_->components.clear();
}

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->workers, guarded_task(std::move(task))); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(impl_->blocking, guarded_task(std::move(task))); }
void Runtime::spawn_ordered(std::function<void()> task) { asio::post(impl_->ordered, guarded_task(std::move(task))); }
asio::any_io_executor Runtime::executor() { return impl_->workers.get_executor(); }
std::shared_ptr<void> Runtime::component(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  // The lock is held while `make` runs, so two threads cannot build the same type twice. The mutex
  // is not recursive: a component's constructor must not ask for another component.
  std::lock_guard lock(impl_->components_mutex);
  auto& slot = impl_->components[type];
  if (!slot) slot = make();
  return slot;
}

void Runtime::join() {
  impl_->workers.wait();
  impl_->blocking.wait();
  impl_->ordered.wait();
}

}  // namespace veyrola
