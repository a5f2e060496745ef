#include "support/runtime.hpp"

#include <exception>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "support/panic.hpp"

namespace veyrola {

struct Runtime::Impl {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool ordered{1};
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
  impl_->workers.stop();
  impl_->blocking.stop();
  impl_->ordered.stop();
  impl_->workers.join();
  impl_->blocking.join();
  impl_->ordered.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->workers, guarded_task(std::move(task))); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(impl_->blocking, guarded_task(std::move(task))); }
void Runtime::spawn_ordered(std::function<void()> task) { asio::post(impl_->ordered, guarded_task(std::move(task))); }
asio::any_io_executor Runtime::executor() { return impl_->workers.get_executor(); }
void Runtime::join() {
  impl_->workers.wait();
  impl_->blocking.wait();
  impl_->ordered.wait();
}

}  // namespace veyrola
