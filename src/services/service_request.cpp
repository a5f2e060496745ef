/*
 * Builds an HTTP request from a call description, sends it on the event loop and reduces the
 * answer to a body or a short error text. The handler given to the HTTP layer passes the response
 * through judge, whose result is what the caller's callback receives.
 */
#include "services/service_request.hpp"

#include <fmt/format.h>

#include "build_config.hpp"
#include "services/http.hpp"
#include "support/json_read.hpp"

namespace veyrola::services {

ServiceOptions ServiceOptions::defaults() { return {std::string(build::kServiceEndpoint), std::chrono::seconds(30)}; }

namespace {
// An error answer is named by its status alone: its body may echo a token, a sign-in code or a
// cookie, and these texts reach the log and the page.
Result<std::string> judge(std::string_view name, Result<http::Response> response) {
  if (!response) return fail(fmt::format("{} request failed: {}", name, response.error()));
  // The status is tested before the body error, so a 500 whose body also broke off is reported by
  // its status and not as a parse failure.
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("{} returned {}", name, response->status_text()));
  if (response->body_error) return fail(parse_failure(name, *response->body_error));
  return std::move(response->body);
}
}  // namespace

std::string parse_failure(std::string_view request_name, std::string_view reason) {
  return fmt::format("{} response parse failed: {}", request_name, reason);
}

void service_fetch(Runtime& runtime, const ServiceOptions& options, const ServiceCall& call, Done<std::string> done) {
  http::Request request;
  request.method = std::string(call.method);
  request.url = options.endpoint + std::string(call.path);
  request.timeout = options.timeout;
  request.max_body_bytes = json_read::kMaxTextBytes;
  if (call.bearer_token) request.headers.emplace_back("Authorization", "Bearer " + *call.bearer_token);
  if (call.json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *call.json_body;
  }
  // The name is copied into the handler because the call holds only a view, whose text may be gone
  // when the answer arrives.
  http::send_async(runtime, std::move(request),
                   [name = std::string(call.name), done = std::move(done)](Result<http::Response> response) {
                     done(judge(name, std::move(response)));
                   });
}

}  // namespace veyrola::services
