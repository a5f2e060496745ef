#pragma once
// A small HTTP/1.1 client over libcurl's multi interface, driven by the run time's event loop
// (curl's socket and timer callbacks become asio descriptor waits and a timer), so a request never
// holds a thread while it waits on the network. One multi handle per run time is the shared
// connection cache; a request keeps its connection for later ones only when it asks to. A total
// time-out, certificates checked against the system's trust store, and proxies from HTTP_PROXY /
// HTTPS_PROXY / ALL_PROXY / NO_PROXY in upper or lower case. Its sockets are close-on-exec, and its
// error texts never show the user part (user name, password) of a URL or a proxy address.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "support/runtime.hpp"

namespace veyrola::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;  // of the final response; names as sent
  std::string body;
  // Set when the status arrived but the body could not be read to its end (time-out, cut
  // connection, an aborted transfer); `body` then holds what arrived.
  std::optional<std::string> body_error;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // "404 Not Found"; "<unknown status code>" stands in for a missing phrase.
  std::string status_text() const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30'000};  // the whole request: connect, send, status and body
  // False: a fresh connection that is closed afterwards (no connection survives the request).
  // True: the connection may come from, and go back to, the shared cache.
  bool reuse_connection = false;
  // A body kept in `body` may not grow past this; a longer one ends the transfer with
  // `body_error` set, so an answer from outside cannot take the memory.
  std::size_t max_body_bytes = 1 << 20;
  // These two run on the event loop, so they must be quick (post anything slow elsewhere).
  // When set, each piece of the body goes here as it arrives (and is not kept in `body`, nor
  // counted against `max_body_bytes`); returning false aborts the transfer.
  std::function<bool(std::string_view piece)> on_body_piece;
  // When set, called once with the final response's status and headers, before its first body piece.
  std::function<void(const Response& head)> on_head;
  // When set, the transfer fails once it has run slower than `bytes_per_second` for `time`, so a
  // stalled or crawling download ends instead of waiting for the total time-out.
  struct LowSpeed {
    long bytes_per_second = 1;
    std::chrono::seconds time{30};
  };
  std::optional<LowSpeed> low_speed;
};

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> reason_phrase(long status);

// Proxy settings as taken from the environment; upper-case HTTP_PROXY counts too.
struct ProxySettings {
  std::optional<std::string> http, https, all, no_proxy;
};
ProxySettings proxy_settings_from_env();
// The proxy for a URL under those settings (none: connect directly).
std::optional<std::string> proxy_for(const ProxySettings& proxies, std::string_view url);

using Completion = std::function<void(Result<Response>)>;

// Starts the request on the run time's event loop and returns at once. `done` runs exactly once,
// as a task on the worker pool: with the response, or with the client's description of why no
// status arrived (the connection failed, the time-out passed first, a header value holds a line
// break). When the run time shuts down first, `done` is dropped uncalled.
void send_async(Runtime& runtime, Request request, Completion done);

}  // namespace veyrola::http
