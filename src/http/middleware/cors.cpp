/*
 * Adds cross-origin headers for a fixed set of origins. The set is built once, with trailing
 * slashes removed, and is shared by every copy of the handler.
 */
#include <memory>
#include <set>

#include "http/middleware/middleware.h"

namespace fablor::middleware {

static std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

http::HandlerFunc CORS(const std::vector<std::string>& allowed_origins) {
  auto allowed = std::make_shared<std::set<std::string, std::less<>>>();
  for (const auto& o : allowed_origins) allowed->emplace(trimTrailingSlashes(o));
  return [allowed](http::Context& c) {
    // Both sides are trimmed, so a configured origin ending in "/" matches a header without it;
    // the trimmed header value is what gets echoed back.
    std::string_view origin = trimTrailingSlashes(c.req.headers.Get("Origin"));
    if (!origin.empty() && allowed->contains(origin)) {
      auto& h = c.res.headers;
      h.Set("Access-Control-Allow-Origin", origin);
      h.Set("Vary", "Origin");
      h.Set("Access-Control-Allow-Credentials", "true");
      h.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      h.Set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Request-ID");
      h.Set("Access-Control-Max-Age", "600");
    }
    // Every OPTIONS request ends here with 204, whether or not its origin is allowed; the CORS
    // headers are present only for allowed ones.
    if (c.req.method == "OPTIONS") {
      c.Status(204);
      c.Abort();
      return;
    }
    c.Next();
  };
}

}  // namespace fablor::middleware
