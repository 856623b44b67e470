/*
 * Finds the access token of a request and validates it with a jwtutil::Manager in two middlewares.
 * Auth ends the chain with an error response when the token is missing or invalid; OptionalAuth
 * only records a valid token and always continues.
 */
#include "http/cookie.h"
#include "http/middleware/middleware.h"
#include "http/response.h"
#include "jwt/jwtutil.h"

namespace fablor::middleware {

std::string bearerToken(const http::Request& req) {
  std::string_view header = req.headers.Get("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The prefix match is case-sensitive; a header of exactly "Bearer " yields "" and the cookie is
  // then not consulted.
  if (header.starts_with(kPrefix)) return std::string(header.substr(kPrefix.size()));
  return http::Cookie(req, "access_token").value_or("");
}

std::string bearerToken(const http::Context& c) { return bearerToken(c.req); }

http::HandlerFunc Auth(const jwtutil::Manager* manager) {
  return [manager](http::Context& c) {
    std::string token = bearerToken(c);
    if (token.empty()) {
      response::Fail(c, errs::ErrTokenInvalid);
      return;
    }
    // With no manager every token is refused, reported like an expired one.
    if (!manager) {
      response::Fail(c, errs::ErrTokenExpired);
      return;
    }
    auto claims = manager->Parse(token);
    if (!claims) {
      response::Fail(c, errs::ErrTokenExpired);
      return;
    }
    // Auth sets only admin_id; in this file is_admin is set by OptionalAuth alone.
    c.admin_id = claims->AdminID;
    c.Next();
  };
}

http::HandlerFunc OptionalAuth(const jwtutil::Manager* manager) {
  return [manager](http::Context& c) {
    std::string token = bearerToken(c);
    if (!token.empty() && manager) {
      if (auto claims = manager->Parse(token)) {
        c.is_admin = true;
        c.admin_id = claims->AdminID;
      }
    }
    c.Next();
  };
}

}  // namespace fablor::middleware
