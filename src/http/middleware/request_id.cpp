#include <algorithm>
#include <array>

#include "core/random.h"
#include "http/middleware/middleware.h"

namespace fablor::middleware {

namespace {

// A request id needs uniqueness, not secrecy; drawing the random bytes from
// the system in blocks saves a system call on every request.
std::string newUUIDv4() {
  constexpr size_t kBlock = 1024;
  thread_local std::array<unsigned char, kBlock> pool;
  thread_local size_t used = kBlock;
  if (used + 16 > kBlock) {
    if (random::Bytes(pool.data(), pool.size())) return random::UUIDv4();
    used = 0;
  }
  unsigned char b[16];
  std::copy_n(pool.begin() + used, 16, b);
  used += 16;
  return random::UUIDv4From(b);
}

}  // namespace

http::HandlerFunc RequestID() {
  return [](http::Context& c) {
    std::string_view given = c.req.headers.Get("X-Request-ID");
    c.request_id = given.empty() ? newUUIDv4() : std::string(given);
    c.res.headers.Set("X-Request-ID", c.request_id);
    c.Next();
  };
}

}  // namespace fablor::middleware
