/*
 * Serves canned HTTP answers on an ephemeral loopback port so tests can point the program at it
 * through base() and then inspect requests() or count(). The constructor binds and starts an
 * accepting thread that polls every 50 ms, so the destructor's stop flag is noticed quickly. Each
 * accepted connection gets a worker that parses one request, records it in seen_, then calls the
 * handler copied under mu_. SetHandler can therefore swap answers mid-test without racing a
 * worker. Destruction joins the accepting thread first, then every worker, so it waits for all
 * connections still being served.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 that stands in for an outside service
// in tests (captcha vendor, update service, heartbeat). One request per
// connection, each connection served on a thread of its own (a slow answer
// holds up no other); the answer comes from a function of the request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakehttp {

// Headers are stored in a map, so when a name repeats the last value wins.
struct Request {
  std::string method, target, body;                 // target: path and query
  std::map<std::string, std::string> headers;       // names lower-cased
};

// The second constructor sets a delay and takes no extra headers.
struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering
  Response(int s = 200, std::string b = "",
           std::vector<std::pair<std::string, std::string>> h = {})
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  Response(int s, std::string b, std::chrono::milliseconds d)
      : status(s), body(std::move(b)), delay(d) {}
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Port 0 left from the zeroed address makes the kernel pick a free port, read back with
  // getsockname. The accepting thread starts only after port_ is set.
  explicit Server(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
  // The accepting thread exits within one 50 ms poll of stop_. The worker joins then wait for each
  // connection to finish, including one blocked reading a request that never completes.
  ~Server() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, so the caller can read it while workers keep appending.
  std::vector<Request> requests() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return seen_.size();
  }
  // Workers copy the handler under the same lock, so a request already inside its handler keeps
  // the old one.
  void SetHandler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      workers_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  // Reads until the blank line ending the head. The request line is split at its first and last
  // space, headers at their first colon with leading spaces trimmed. The body is read up to
  // Content-Length. Every answer carries Connection: close and its own Content-Length.
  void serve(int c) {
    std::string in;
    char buf[65536];
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A client that closes before finishing the head is not recorded and gets no answer.
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    Request r;
    std::string head = in.substr(0, head_end);
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    // "POST /api/x?y=1 HTTP/1.1" gives method POST and target /api/x?y=1.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // A head that is only the request line has no CRLF, so no header is parsed.
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers[lower(h.substr(0, colon))] = v;
      }
      pos = e + 2;
    }
    size_t want = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // Body bytes that arrived together with the head are kept as the start of the body.
    r.body = in.substr(head_end + 4);
    while (r.body.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // If the peer closes early, the shorter body is recorded as it is.
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    Handler h;
    {
      std::lock_guard lk(mu_);
      // The request is recorded before the handler runs, so requests() shows it even while a
      // delayed answer is pending.
      seen_.push_back(r);
      h = handler_;
    }
    // The handler runs outside the lock, so a slow handler blocks neither SetHandler nor other
    // workers.
    Response res = h(r);
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
    for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
    size_t off = 0;
    while (off < out.size()) {
      // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE in the
      // test process.
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // touched by the accepting thread only
  std::mutex mu_;
  Handler handler_;
  std::vector<Request> seen_;
};

}  // namespace fakehttp
