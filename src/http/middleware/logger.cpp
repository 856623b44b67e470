/*
 * Logs one "http" record per request with method, path, status, latency in milliseconds, client IP
 * and request id, timed around the rest of the chain.
 */
#include <chrono>

#include "core/log.h"
#include "http/middleware/middleware.h"

namespace fablor::middleware {

namespace {

void record(const http::Context& c, std::chrono::steady_clock::time_point start, int status) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  log::Info("http", {{"method", c.req.method},
                     {"path", c.req.path},
                     {"status", status},
                     {"latency_ms", static_cast<int64_t>(ms)},
                     {"ip", c.client_ip},
                     {"request_id", c.request_id}});
}

}  // namespace

http::HandlerFunc Logger() {
  return [](http::Context& c) {
    auto start = std::chrono::steady_clock::now();
    try {
      c.Next();
    } catch (...) {
      // Recovery, further out, answers 500; the request is logged all the same.
      record(c, start, 500);
      // Rethrown unchanged so the outer handler still sees the exception; catching it here without
      // rethrowing would swallow the failure.
      throw;
    }
    // On a normal return the logged status is whatever the chain left in the response.
    record(c, start, c.res.status);
  };
}

}  // namespace fablor::middleware
