/*
 * Runs an HTTP server on the loopback address at a port the kernel picks. The constructor binds
 * and starts an accept thread, loop gives each accepted connection its own worker thread, and
 * serve reads one request, records it, calls the current handler, writes one response and closes.
 * Requests() and SetHandler() share seen_ and handler_ with the workers under mu_. The destructor
 * sets stop_, which loop checks at least every 50 ms, and joins the accept thread before the
 * workers, since only loop appends to workers_.
 */
#pragma once
// A tiny HTTP/1.1 server on the loopback interface that stands in for an
// outside service in tests: one request per connection, answered by a
// function the test supplies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fablor::testsupport {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query
  std::string headers;
  std::string body;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

class FakeHTTP {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  explicit FakeHTTP(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialised, so sin_port is 0 and bind takes any free port, which getsockname then
    // reads back into port_.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) || ::listen(fd_, 64))
      throw std::runtime_error("fake http: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeHTTP() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<FakeRequest> Requests() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  void SetHandler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ even when no client connects; timeouts and poll
      // errors just go round again.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos, need = 0;
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        // The search runs on a lowercased copy so any header casing matches, and the 15 skipped
        // characters are the length of "content-length:".
        auto pos = lower(in.substr(0, head_end)).find("content-length:");
        if (pos != std::string::npos) need = std::stoul(in.substr(pos + 15));
      }
      // Stops once the body is complete, e.g. head_end 40 and need 10 stop at 54 bytes; with no
      // Content-Length, need stays 0 and the headers alone suffice.
      if (head_end != std::string::npos && in.size() >= head_end + 4 + need) break;
    }
    FakeRequest req;
    if (head_end != std::string::npos) {
      auto line_end = in.find("\r\n");
      auto line = in.substr(0, line_end);
      auto sp1 = line.find(' '), sp2 = line.rfind(' ');
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      req.headers = in.substr(line_end + 2, head_end - line_end - 2);
      req.body = in.substr(head_end + 4);
    }
    Handler h;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(req);
      // The handler is copied under the lock and called outside it, so a slow handler neither
      // blocks SetHandler nor other workers.
      h = handler_;
    }
    FakeResponse res = h(req);
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) +
                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
    size_t off = 0;
    while (off < out.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the test process.
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(c);
  }

  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  Handler handler_;
  std::vector<FakeRequest> seen_;
};

}  // namespace fablor::testsupport
