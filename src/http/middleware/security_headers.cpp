/*
 * Builds the site Content-Security-Policy from the configured outside origins. A middleware puts
 * that policy, or the fixed API policy, on each response with four other security headers before
 * the rest of the chain runs.
 */
#include <memory>

#include "http/middleware/middleware.h"

namespace fablor::middleware {

std::string SitePolicy(const SiteOrigins& o) {
  // All three origins go into script-src, the API and beacon origins into connect-src, and the
  // static origin into frame-src.
  return "default-src 'self'; script-src 'self' " + o.geetest_static + " " + o.geetest_api + " " +
         o.analytics_beacon +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
         "font-src 'self' data:; connect-src 'self' " +
         o.geetest_api + " " + o.analytics_beacon + "; frame-src 'self' " + o.geetest_static +
         "; frame-ancestors 'self'; object-src 'none'; base-uri 'self'";
}

http::HandlerFunc SecurityHeaders(std::string site_policy) {
  // Held by pointer so copying the chain for each request stays cheap.
  auto policy = std::make_shared<const std::string>(std::move(site_policy));
  return [policy](http::Context& c) {
    auto& h = c.res.headers;
    h.Set("Content-Security-Policy",
          c.req.path.starts_with("/api/") ? std::string_view(kAPIPolicy) : *policy);
    h.Set("X-Frame-Options", "SAMEORIGIN");
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("Referrer-Policy", "strict-origin-when-cross-origin");
    h.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=()");
    c.Next();
  };
}

}  // namespace fablor::middleware
