#pragma once
// Waiting for asynchronous operations in tests: an operation's one answer as a value, bounded by
// a deadline, and a blocking HTTP request on a run time of the tests' own.
#include <chrono>
#include <future>
#include <memory>

#include "services/http.hpp"
#include "support/runtime.hpp"

namespace veyrola::testing {

// Starts the operation with a completion callback and waits for its answer; an operation that
// does not answer within `limit` fails the wait instead of hanging the test.
template <class T, class Start>
Result<T> completed(Start&& start, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  start(Done<T>([promise](Result<T> outcome) { promise->set_value(std::move(outcome)); }));
  if (future.wait_for(limit) != std::future_status::ready) return fail("the operation did not answer in time");
  return future.get();
}

// One request on the tests' own run time (the stand-in's control calls, a stand-in browser).
inline Result<http::Response> fetch(http::Request request) {
  static Runtime* const runtime = new Runtime(2, 1);  // lives until exit; tests never join it
  auto limit = request.timeout + std::chrono::seconds(5);
  return completed<http::Response>(
      [&](Done<http::Response> done) { http::send_async(*runtime, std::move(request), std::move(done)); }, limit);
}

}  // namespace veyrola::testing
