#include "core/random.h"
#include "http/middleware/middleware.h"

namespace fablor::middleware {

http::HandlerFunc RequestID() {
  return [](http::Context& c) {
    std::string_view given = c.req.headers.Get("X-Request-ID");
    c.request_id = given.empty() ? random::UUIDv4() : std::string(given);
    c.res.headers.Set("X-Request-ID", c.request_id);
    c.Next();
  };
}

}  // namespace fablor::middleware
