#include <chrono>

#include "core/log.h"
#include "http/middleware/middleware.h"

namespace fablor::middleware {

http::HandlerFunc Logger() {
  return [](http::Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log::Info("http", {{"method", c.req.method},
                       {"path", c.req.path},
                       {"status", c.res.status},
                       {"latency_ms", static_cast<int64_t>(ms)},
                       {"ip", c.client_ip},
                       {"request_id", c.request_id}});
  };
}

}  // namespace fablor::middleware
