#pragma once
// The middleware of the HTTP layer. Each constructor returns a handler that
// runs its part and then the rest of the chain (or stops it).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace fablor::jwtutil {
class Manager;
}

namespace fablor::middleware {

// Catches any exception thrown further down the chain, logs "panic recovered"
// and answers 500 / 5000.
http::HandlerFunc Recovery();
// Takes X-Request-ID as sent, else makes a UUID v4; stores and echoes it.
http::HandlerFunc RequestID();
// One "http" record per request after the chain has run.
http::HandlerFunc Logger();
// Cross-origin headers for the allowed origins (trailing "/" ignored); every
// OPTIONS request ends here with 204.
http::HandlerFunc CORS(const std::vector<std::string>& allowed_origins);

// The outside origins the site pages may load scripts from or talk to.
struct SiteOrigins {
  std::string geetest_static = "https://static.geetest.com";
  std::string geetest_api = "https://gcaptcha4.geetest.com";
  std::string analytics_beacon = "https://static.cloudflareinsights.com";
};
// The Content-Security-Policy of every non-API answer.
std::string SitePolicy(const SiteOrigins& origins);
inline constexpr std::string_view kAPIPolicy = "default-src 'none'; frame-ancestors 'none'";
// Security headers; the API policy under "/api/", `site_policy` elsewhere.
http::HandlerFunc SecurityHeaders(std::string site_policy);

// 413 / 1001 for a declared body above `limit`; a longer body without a
// declared length is marked unreadable. Upload routes do not carry it.
http::HandlerFunc BodyLimit(uint64_t limit);

// The access token: the rest of an "Authorization: Bearer " header, else the
// URL-decoded access_token cookie, else "".
std::string bearerToken(const http::Context& c);
std::string bearerToken(const http::Request& req);
// Refuses requests without a valid access token (401 / 2000); sets admin_id.
http::HandlerFunc Auth(const jwtutil::Manager* manager);
// Marks requests with a valid access token (is_admin, admin_id); never refuses.
http::HandlerFunc OptionalAuth(const jwtutil::Manager* manager);

}  // namespace fablor::middleware
