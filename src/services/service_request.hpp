#pragma once
// Requests to the maker's desktop service: a fresh connection per request with a total time-out,
// the URL made from the endpoint fixed at build time, and the error texts in four shapes named
// after the request ("config request failed: …", "config returned 404 Not Found", …). An error
// answer is named by its status only, never by its body, which may echo a credential: these
// texts reach the log and the page.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/runtime.hpp"

namespace veyrola::services {

// Where the service is and how long a request may take; tests point it at a local stand-in.
struct ServiceOptions {
  std::string endpoint;  // scheme, host and port; no trailing slash
  std::chrono::milliseconds timeout{30'000};
  static ServiceOptions defaults();  // the build's endpoint, 30 seconds
};

struct ServiceCall {
  std::string_view name;  // "config", "bootstrap", "exchange": the first word of the error texts
  std::string_view method;
  std::string_view path;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer …"
  std::optional<std::string> json_body;     // sent with Content-Type application/json
};

// The body of a 2xx answer, or the build/send/status texts; a body that could not be read to
// its end, or longer than a JSON text from outside may be, gives the parse text. Runs on the run
// time's event loop; `done` answers on a worker.
void service_fetch(Runtime& runtime, const ServiceOptions& options, const ServiceCall& call, Done<std::string> done);
std::string parse_failure(std::string_view request_name, std::string_view reason);

// Sends the call; a 2xx body goes to the reader, whose rejection becomes the parse text.
template <class T>
void service_request(Runtime& runtime, const ServiceOptions& options, const ServiceCall& call,
                     std::function<Result<T>(std::string_view body)> reader, Done<T> done) {
  service_fetch(runtime, options, call,
                [name = std::string(call.name), reader = std::move(reader), done = std::move(done)](Result<std::string> body) {
                  if (!body) return done(fail(body.error()));
                  auto value = reader(*body);
                  if (!value) return done(fail(parse_failure(name, value.error())));
                  done(std::move(value));
                });
}

}  // namespace veyrola::services
