#pragma once
// The HTTP/1.1 server. I/O runs on a few threads; each request is answered
// either right there (the dispatcher says it is quick) or on a worker pool,
// so a slow handler never holds up other connections.
#include <chrono>
#include <memory>
#include <string>

#include "core/errs.h"
#include "http/context.h"

namespace fablor::http {

struct ServerOptions {
  // 0 means the number of cores (at least 2).
  int io_threads = 0;
  // Threads that run handlers which may block (database, bcrypt, disk).
  int worker_threads = 16;
  std::chrono::milliseconds read_header_timeout{10'000};
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds write_timeout{300'000};
  std::chrono::milliseconds idle_timeout{120'000};
  size_t max_header_bytes = (1 << 20) + 4096;
};

class Server {
 public:
  Server(Dispatcher& dispatcher, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every address at the port (text taken as is).
  errs::Error Listen(const std::string& port);
  // Listens on the loopback interface at the port (tests; "0" picks one).
  errs::Error ListenLoopback(const std::string& port);
  // Serves on an already listening socket; the server owns it from now on.
  errs::Error Adopt(int fd);
  // The listening socket's descriptor (for handing over on restart).
  int ListenerFD() const;
  // Address text of the listener, "[::]:8000" or "127.0.0.1:8000".
  std::string Addr() const;
  unsigned short Port() const;

  // Starts accepting and the I/O threads; returns at once.
  void Start();
  // Stops accepting, closes idle connections and waits up to `deadline` for
  // requests in progress. Returns true when every connection finished.
  // With `keep_alive_grace`, an idle kept-alive connection stays open that
  // long, so a request its client is sending right now is still answered
  // (with "Connection: close") instead of meeting a closed connection.
  bool Shutdown(std::chrono::milliseconds deadline,
                std::chrono::milliseconds keep_alive_grace = std::chrono::milliseconds(0));
  // Blocks until serving stopped; returns the error that ended it, if any.
  errs::Error Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fablor::http
