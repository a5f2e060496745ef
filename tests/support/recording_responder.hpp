#pragma once
// An answer channel for tests: keeps the one answer of a call and the thread that gave it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/app.hpp"

namespace veyrola::testing {

class RecordingResponder final : public shell::Responder {
 public:
  struct Answer {
    bool ok;
    shell::Json value;
    std::thread::id thread;
  };

  void resolve(const shell::Json& value) override { answer(true, value); }
  void reject(const shell::Json& value) override { answer(false, value); }

  std::optional<Answer> answered() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void answer(bool ok, const shell::Json& value) {
    std::lock_guard lock(mutex_);
    if (count_++ == 0) answer_ = Answer{ok, value, std::this_thread::get_id()};
  }
  std::mutex mutex_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

// A page call of `command` with a JSON object (or any JSON) of arguments.
inline shell::Invoke make_invoke(std::string command, shell::Json args,
                                 std::shared_ptr<RecordingResponder> responder) {
  shell::Invoke invoke;
  invoke.command = std::move(command);
  invoke.payload = std::move(args);
  invoke.window_label = "control";
  invoke.responder = std::move(responder);
  return invoke;
}

}  // namespace veyrola::testing
