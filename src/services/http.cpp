/*
 * Runs HTTP requests through libcurl on the runtime's workers without tying up a thread per
 * transfer. `send_async` fills a Transfer, `configure` sets up its curl handle, and the Engine
 * adds it to the multi handle on its strand. curl's socket and timer callbacks become asio waits,
 * and each wait that fires drives curl again through `act`. Headers and body gather in the
 * Transfer until `outcome` makes a Response or an error of it, which a separate task hands to the
 * completion. A Transfer must keep its address throughout, since curl holds pointers into it.
 */
#include "services/http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "support/descriptors.hpp"
#include "support/panic.hpp"
#include "support/url.hpp"

namespace veyrola::http {
namespace {

// curl's global set-up has to come before the first handle is made; `call_once` also makes threads
// that arrive together wait until it is finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts matter: `tolower` is undefined for negative values, which a plain char above 127 can
// be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A variable that is set but empty counts as unset, so in `env_either` an empty lower-case name
// still lets the upper-case one decide.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_either(const char* lower, const char* upper) {
  if (auto v = env(lower)) return v;
  return env(upper);
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request under way; owned by the engine from start to answer.
struct Transfer {
  Request request;
  Response response;
  Completion done;
  bool got_status = false;
  bool aborted = false;
  bool too_long = false;  // the kept body passed max_body_bytes
  bool head_reported = false;
  char error[CURL_ERROR_SIZE] = {0};
  std::string proxy;  // as taken from the environment; empty when connecting directly
  std::unique_ptr<curl_slist, SlistDeleter> headers;  // outlives the easy handle that points at it
  // Declared last and so destroyed first: the handle is cleaned up while the header list, error
  // buffer and request it points at still exist.
  std::unique_ptr<CURL, CurlDeleter> easy;
};

// Every connection's socket is made close-on-exec in the same call that makes it, so no web
// process started meanwhile can inherit it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl passes one header line per call, line ending included. The full byte count must be
// returned, since any other number makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or a 100 Continue): drop what the last one said.
    t->response.headers.clear();
    auto sp = line.find(' ');
    // In `HTTP/1.1 404 Not Found` the first space is at index 8, and the three characters after it
    // give 404.
    if (sp != std::string_view::npos) t->response.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (line.empty()) {
    // An empty line ends a head. One below 200, such as 100 Continue, is only interim and another
    // head follows, so it does not count as the answer's status.
    if (t->response.status >= 200) t->got_status = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Repeated names are all kept in order of arrival; `Response::header` returns the first.
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  // The head is reported once, just before the first piece of body, so a response without a body
  // goes to the completion alone.
  if (!t->head_reported) {
    t->head_reported = true;
    if (t->request.on_head) t->request.on_head(t->response);
  }
  if (t->request.on_body_piece) {
    if (!t->request.on_body_piece(piece)) {
      t->aborted = true;
      return 0;  // makes curl stop with a write error
    }
  } else {
    // A piece that would pass the limit is refused whole: with a limit of 10 and 8 bytes kept, 2
    // more fit, while 3 stop the transfer and leave 8.
    if (t->response.body.size() + piece.size() > t->request.max_body_bytes) {
      t->aborted = t->too_long = true;
      return 0;
    }
    t->response.body.append(piece);
  }
  return size * count;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string Response::status_text() const {
  auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? std::string(*phrase) : std::string("<unknown status code>"));
}

// A code outside the table gives nothing, and `status_text` then prints, for 299, `299 <unknown
// status code>`.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

ProxySettings proxy_settings_from_env() {
  ProxySettings p;
  p.http = env_either("http_proxy", "HTTP_PROXY");
  p.https = env_either("https_proxy", "HTTPS_PROXY");
  p.all = env_either("all_proxy", "ALL_PROXY");
  p.no_proxy = env_either("no_proxy", "NO_PROXY");
  return p;
}

namespace {
std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 host is full of colons, so it is cut at the bracket instead: `[::1]:80` gives
  // `::1`.
  if (rest.starts_with("[")) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool no_proxy_matches(std::string_view list, const std::string& host) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    std::string_view entry = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "*") return true;
    if (!entry.empty()) {
      // Dropping the leading dot makes `.lan.test` and `lan.test` equal: both match the host
      // itself and its subdomains.
      if (entry.front() == '.') entry.remove_prefix(1);
      if (iequals(entry, host)) return true;
      // The character before the suffix must be a dot. For the entry `lan.test`, `a.lan.test` has
      // one at index 1 and matches, while `xlan.test` has an `x` at index 0 and does not.
      if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
          iequals(std::string_view(host).substr(host.size() - entry.size()), entry))
        return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}
}  // namespace

// The exclusion list is consulted first and beats every proxy setting. Then the scheme's own proxy
// is used, and `all` fills in only when that one is unset; an https URL never falls back to the
// http proxy.
std::optional<std::string> proxy_for(const ProxySettings& p, std::string_view url) {
  if (p.no_proxy && no_proxy_matches(*p.no_proxy, host_of(url))) return std::nullopt;
  bool https = url.size() >= 8 && iequals(url.substr(0, 8), "https://");
  if (https && p.https) return p.https;
  if (!https && p.http) return p.http;
  return p.all;
}

namespace {

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Whether `fd` is ready now, without waiting.
bool ready_now(int fd, short events) {
  pollfd p{fd, events, 0};
  // poll reports errors and hang-ups unasked; they count as ready because curl has to be told of
  // them.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP));
}

// The library's own texts quote URLs and proxy addresses as given ("Unsupported proxy syntax in
// 'http://user:secret@[::1'"), however malformed: each one's user part is cut out before the text
// goes anywhere.
std::string library_text(const Transfer& t, CURLcode rc) {
  // The error buffer starts out empty and may remain so; the generic text for the code then stands
  // in.
  std::string text = t.error[0] ? t.error : curl_easy_strerror(rc);
  for (const std::string& given : {t.proxy, t.request.url}) {
    // An empty text would be found at each position, and the loop below would not advance.
    if (given.empty()) continue;
    const std::string shown = url::without_credentials(given);
    // The search resumes behind the inserted text, so it ends even when `shown` equals `given`
    // because there was nothing to cut.
    for (auto at = text.find(given); at != std::string::npos; at = text.find(given, at + shown.size()))
      text.replace(at, given.size(), shown);
  }
  return text;
}

std::string transport_error(const Transfer& t, CURLcode rc) {
  return fmt::format("error sending request for url ({}): {}", url::without_credentials(t.request.url), library_text(t, rc));
}

// The response of a finished transfer, or why no status arrived.
Result<Response> outcome(Transfer& t, CURLcode rc) {
  // A failure after the status arrived still yields a Response, with what was kept of the body and
  // the reason in `body_error`. Only a transfer without a final status becomes an error.
  if (rc != CURLE_OK) {
    if (!t.got_status) return fail(transport_error(t, rc));
    t.response.body_error = t.too_long  ? fmt::format("the response body is larger than {} bytes", t.request.max_body_bytes)
                            : t.aborted ? std::string("the transfer was stopped by its reader")
                                        : fmt::format("error decoding response body: {}", library_text(t, rc));
  }
  if (!t.got_status) {
    // The transfer went well but `on_header` saw no final status line, so curl's own record is
    // asked; 0 means it has none either.
    long code = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) return fail(transport_error(t, rc));
    t.response.status = code;
  }
  return std::move(t.response);
}

Status configure(Transfer& t) {
  const Request& request = t.request;
  for (const auto& [name, value] : request.headers) {
    // A line break would let one header smuggle in another line, and a colon in the name would
    // move the point where the value starts. Colons in values are allowed.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return fail(fmt::format("builder error: invalid HTTP header value for `{}`", name));
  }
  t.easy.reset(curl_easy_init());
  if (!t.easy) return fail("builder error: the HTTP library could not be initialised");
  CURL* c = t.easy.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.error);
  // Keeps curl from using signals for its time-outs, which does not go together with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->time.count()));
  }
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // Two separate halves: the first refuses a cached connection for this request, the second closes
  // its connection afterwards instead of caching it.
  if (!request.reuse_connection) {
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Limits both the first URL and redirects, so a server cannot steer the transfer to another
  // protocol curl knows, such as `file`.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl ignores an upper-case HTTP_PROXY on its own; decide the proxy here for every case.
  if (auto proxy = proxy_for(proxy_settings_from_env(), request.url)) {
    t.proxy = std::move(*proxy);
    curl_easy_setopt(c, CURLOPT_PROXY, t.proxy.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }

  for (const auto& [name, value] : request.headers) {
    // curl takes `Name:` with nothing after it as a request to remove that header; the form
    // `Name;` sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // Appending returns the head of the same list, so ownership is let go first; otherwise `reset`
    // would free the list it is being given.
    t.headers.reset(curl_slist_append(t.headers.release(), line.c_str()));
  }
  // Removes the `Expect: 100-continue` header curl may add to requests with a body, and with it
  // the wait for the server's go-ahead.
  if (request.body) t.headers.reset(curl_slist_append(t.headers.release(), "Expect:"));
  if (t.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // curl keeps this pointer rather than a copy, so the body must stay in the Transfer until the
    // end. The explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  return {};
}

// One run time's side of libcurl: a multi handle (the shared connection cache) that is only ever
// touched on one strand of the worker pool. curl says which sockets it waits on and when its next
// time-out is due; those become descriptor waits and one timer, and each readiness goes back to
// curl_multi_socket_action. Finished transfers are answered as tasks on the pool, never on the
// strand, so a slow continuation cannot hold up other transfers.
class Engine {
 public:
  // The multi handle opens a wake-up socket pair of its own without close-on-exec; it is marked here.
  explicit Engine(Runtime& runtime)
      : runtime_(runtime), strand_(asio::make_strand(runtime.executor())), timer_(strand_),
        multi_(descriptors::sealing([] { return curl_multi_init(); })) {
    if (!multi_) panic("the HTTP library's multi handle could not be made");
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  }

  // The pools have stopped: no handler runs any more, so the handles can go in any order.
  ~Engine() {
    // Handles are detached from the multi handle before their transfers free them. Requests still
    // under way here end without a call to their completion.
    for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_.get(), easy);
    transfers_.clear();
    multi_.reset();  // closes the cached connections through on_close_socket
    // Whatever is still watched is released, so that asio's destructors do not close descriptors
    // they only borrowed.
    for (auto& [fd, watch] : watches_) drop(*watch);
  }

  // May be called from any thread; posting is what moves the transfer onto the strand.
  void start(std::unique_ptr<Transfer> transfer) {
    asio::post(strand_, [this, transfer = std::move(transfer)]() mutable { add(std::move(transfer)); });
  }

 private:
  struct Watch {
    explicit Watch(asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;  // borrows curl's socket; released, never closed
    int wanted = 0;                             // CURL_POLL_IN / _OUT / _INOUT
    // `reading` and `writing` mean that a wait or a posted handler is outstanding in that
    // direction; `gone` tells handlers still holding the Watch to do nothing.
    bool reading = false, writing = false, gone = false;
  };

  void add(std::unique_ptr<Transfer> transfer) {
    CURL* easy = transfer->easy.get();
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    // The map takes ownership before curl learns of the handle; if curl refuses it, `extract`
    // takes the transfer back so its completion still gets an answer.
    transfers_[easy] = std::move(transfer);
    if (auto rc = curl_multi_add_handle(multi_.get(), easy); rc != CURLM_OK) {
      auto node = transfers_.extract(easy);
      auto error = fmt::format("error sending request for url ({}): {}", url::without_credentials(node.mapped()->request.url),
                               curl_multi_strerror(rc));
      answer(std::move(node.mapped()), fail(std::move(error)));
    }
  }

  void answer(std::unique_ptr<Transfer> transfer, Result<Response> result) {
    // Only the completion and the result travel to the task. The Transfer, and its easy handle
    // with it, is destroyed here on the strand.
    runtime_.spawn([done = std::move(transfer->done), result = std::move(result)] { done(result); });
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), fd, events, &running);
    int left = 0;
    // One call can finish several transfers, including ones on other sockets, so the message queue
    // is emptied each time.
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Both values are copied out first, because the message is no longer valid once its handle
      // has been removed.
      CURL* easy = message->easy_handle;
      CURLcode rc = message->data.result;
      curl_multi_remove_handle(multi_.get(), easy);
      auto node = transfers_.extract(easy);
      if (node.empty()) continue;
      auto result = outcome(*node.mapped(), rc);
      answer(std::move(node.mapped()), std::move(result));
    }
  }

  void watch(curl_socket_t fd, int what) {
    auto& slot = watches_[fd];
    if (!slot) {
      slot = std::make_shared<Watch>(strand_);
      asio::error_code ec;
      slot->descriptor.assign(fd, ec);
      if (ec) {
        watches_.erase(fd);
        return;  // curl notices the dead socket through its own time-outs
      }
    }
    // A wait already under way in a direction no longer wanted is not cancelled; it may still fire
    // once, and `arm` then does not renew it.
    slot->wanted = what;
    arm(fd, slot);
  }

  void forget(curl_socket_t fd) {
    auto it = watches_.find(fd);
    // Finding nothing is normal: curl may first report a socket as removed and then close it, and
    // both paths come through here.
    if (it == watches_.end()) return;
    drop(*it->second);
    watches_.erase(it);
  }

  static void drop(Watch& watch) {
    // Set before cancelling, because handlers already queued run later and check it. Releasing
    // then leaves the descriptor to curl, which closes it.
    watch.gone = true;
    asio::error_code ignore;
    watch.descriptor.cancel(ignore);
    (void)watch.descriptor.release();
  }

  // asio's reactor is edge-triggered while curl expects level-triggered readiness: readiness that
  // came while nothing waited would be lost, so a direction that is ready already is acted on now.
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& w) {
    for (bool read : {true, false}) {
      if (!(w->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) continue;
      bool& busy = read ? w->reading : w->writing;
      if (busy) continue;
      // Marked before the wait starts, so another `watch` call for the same socket does not start
      // a second one.
      busy = true;
      // Holding `w` keeps the Watch alive after it leaves the map, and a reused descriptor number
      // gets a new Watch, so old handlers cannot be mistaken for new ones.
      auto on_ready = [this, fd, w, read](const asio::error_code& ec) {
        (read ? w->reading : w->writing) = false;
        if (w->gone || ec == asio::error::operation_aborted) return;
        act(fd, ec ? CURL_CSELECT_ERR : read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        // `act` may have made curl close the socket, which sets `gone` through `forget`; only a
        // Watch still in use is armed again.
        if (!w->gone) arm(fd, w);
      };
      if (ready_now(fd, read ? POLLIN : POLLOUT)) {
        // Posted rather than called, because `arm` can be running inside curl's socket callback,
        // where curl must not be entered again.
        asio::post(strand_, [on_ready] { on_ready({}); });
      } else {
        w->descriptor.async_wait(read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                                 on_ready);
      }
    }
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* engine = static_cast<Engine*>(self);
    if (what == CURL_POLL_REMOVE) engine->forget(fd);
    else engine->watch(fd, what);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto* engine = static_cast<Engine*>(self);
    // A negative time-out is curl's way of saying that no timer is needed.
    if (timeout_ms < 0) {
      engine->timer_.cancel();
      return 0;
    }
    // Never call back into curl from here: a time-out of 0 runs from the strand as well.
    engine->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    // Setting a new expiry cancels a wait still pending, whose handler then sees an error and
    // leaves curl alone.
    engine->timer_.async_wait([engine](const asio::error_code& ec) {
      if (!ec) engine->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // curl closes a socket: stop watching it first, so a reused descriptor number starts clean.
  static int on_close_socket(void* self, curl_socket_t fd) {
    static_cast<Engine*>(self)->forget(fd);
    return ::close(fd);
  }

  Runtime& runtime_;
  // Members are built in declaration order, and `timer_` is constructed on this strand, so it has
  // to come first.
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
};

}  // namespace

void send_async(Runtime& runtime, Request request, Completion done) {
  global_init();
  auto transfer = std::make_unique<Transfer>();
  // The request moves in before `configure`, because curl is given pointers into the Transfer's
  // own copy.
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  if (auto ok = configure(*transfer); !ok) {
    // A set-up failure is also delivered by a spawned task, so callers get it the same way as a
    // transfer's result.
    runtime.spawn([done = std::move(transfer->done), error = ok.error()] { done(fail(error)); });
    return;
  }
  runtime.component<Engine>().start(std::move(transfer));
}

}  // namespace veyrola::http
