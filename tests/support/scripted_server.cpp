/*
 * Listens on a loopback port and serves connections one after another on its own thread: accept,
 * read one request, record it, run the script's steps, close. The request is recorded before its
 * script runs, so a test can find it in requests() while the answer is still under way. mutex_
 * guards the request list and the stop flag, which the server's thread shares with the test's.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace veyrola::testing {
namespace {
// Reads one request: the head, then as many body bytes as Content-Length says.
std::string read_request(int fd) {
  std::string data;
  char buf[4096];
  // npos means the head is not complete yet, so the total size is unknown.
  std::size_t need = std::string::npos;
  while (true) {
    if (need != std::string::npos && data.size() >= need) break;
    pollfd p{fd, POLLIN, 0};
    // Two seconds of silence end the read, and whatever has arrived is returned, even a partial
    // request.
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      auto end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      std::string head = data.substr(0, end);
      // Header names may come in any case; only this copy is lowered, the returned data stays as
      // received.
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto pos = head.find("content-length:"); pos != std::string::npos)
        length = std::strtoul(head.c_str() + pos + 15, nullptr, 10);
      // The 4 is the blank line's "\r\n\r\n": a head of 60 bytes with Content-Length 5 needs 69
      // bytes. Without the header, length stays 0 and the request ends with its head.
      need = end + 4 + length;
    }
  }
  return data;
}
}  // namespace

ScriptedServer::ScriptedServer(std::function<std::vector<Step>(const std::string&)> script)
    : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one, which getsockname reports below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // Released before the join, because serve() takes the same mutex and could otherwise never
    // finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // Waits for the current script too, so a Call that blocks must be let go before destruction.
  thread_.join();
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptedServer::response(int status, const std::string& reason, const std::string& body,
                                     const std::string& extra_headers) {
  // An empty reason drops its space as well, giving "HTTP/1.1 200". Each line in extra_headers
  // must bring its own "\r\n".
  return "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
         body;
}

void ScriptedServer::serve() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The destructor's shutdown of the listening socket makes accept fail, which ends the thread.
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request = read_request(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Runs without the lock, so the script and its Calls may use requests().
    for (const auto& step : script_(request)) {
      if (auto* bytes = std::get_if<std::string>(&step)) {
        ::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
      } else if (auto* call = std::get_if<Call>(&step)) {
        call->run();
      } else {
        auto pause = std::get<Pause>(step).duration;
        // Stop pausing early when the server is being torn down.
        auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
          {
            std::lock_guard lock(mutex_);
            // Leaves only this pause; the steps after it still run.
            if (stopping_) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    ::close(fd);
  }
}

}  // namespace veyrola::testing
