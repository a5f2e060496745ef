#pragma once
// A value behind its own mutex whose guard marks the value "poisoned" when an exception leaves the
// locked region. The mark is never cleared; every reader and writer decides what a poisoned value
// means for it (most answer a fixed error text, a few treat the value as absent).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace veyrola {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guarded& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_.store(true);
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }
    // True when an earlier holder failed inside the locked region.
    bool poisoned() const { return owner_.poisoned_.load(); }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }

  // A copy of the value, or none when the value is poisoned.
  std::optional<T> copy_if_sound() {
    auto g = lock();
    if (g.poisoned()) return std::nullopt;
    return *g;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace veyrola
