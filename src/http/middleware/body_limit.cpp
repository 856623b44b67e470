#include "http/middleware/middleware.h"
#include "http/response.h"

namespace fablor::middleware {

http::HandlerFunc BodyLimit(uint64_t limit) {
  return [limit](http::Context& c) {
    if (c.req.content_length && *c.req.content_length > limit) {
      response::Abort(c, 413, errs::kTooLarge, "请求体过大");
      return;
    }
    // The server stops reading at its own limit; a body that still got past
    // this one is unreadable for the handler, like a cut-off one.
    if (c.req.body.size() > limit) {
      c.req.body.clear();
      c.req.body_error = true;
    }
    c.Next();
  };
}

}  // namespace fablor::middleware
