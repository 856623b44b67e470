/*
 * Turns any exception escaping the rest of the chain into a logged error and a 500 response; a
 * normal return leaves the response untouched.
 */
#include <exception>

#include "core/log.h"
#include "http/middleware/middleware.h"
#include "http/response.h"

namespace fablor::middleware {

http::HandlerFunc Recovery() {
  return [](http::Context& c) {
    std::string err;
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      err = e.what();
    } catch (...) {
      // Exceptions not derived from std::exception carry no message, so a fixed text is logged.
      err = "unknown exception";
    }
    log::Error("panic recovered",
               {{"err", err}, {"path", c.req.path}, {"request_id", c.request_id}});
    // Whatever the failed handler had prepared is dropped.
    c.res.file.reset();
    c.res.head_only = false;
    response::Abort(c, 500, errs::kInternal, "服务器内部错误");
  };
}

}  // namespace fablor::middleware
