#pragma once
// The administrator's login, token refresh, logout, the current
// administrator and the password change, with the two auth cookies.
#include "http/context.h"
#include "http/routes.h"
#include "service/auth_service.h"
#include "service/captcha_service.h"

namespace fablor::handler {

class AuthHandler {
 public:
  // `cookie_secure` adds Secure to both cookies (server.cookie_secure);
  // `login_per_min` is the login route's per-client limit.
  AuthHandler(service::AuthService& auth, service::CaptchaService& captcha, bool cookie_secure,
              int64_t login_per_min)
      : auth_(auth),
        captcha_(captcha),
        cookie_secure_(cookie_secure),
        login_per_min_(login_per_min) {}

  void Register(http::Routes& r);

  void Login(http::Context& c);
  void Refresh(http::Context& c);
  void Logout(http::Context& c);
  void Me(http::Context& c);
  void ChangePassword(http::Context& c);

 private:
  void setCookies(http::Context& c, const std::string& access, int64_t access_max_age,
                  const std::string& refresh, int64_t refresh_max_age);

  service::AuthService& auth_;
  service::CaptchaService& captcha_;
  bool cookie_secure_;
  int64_t login_per_min_;
};

// Max-Age of the refresh cookie: seven days, whatever the token's lifetime.
inline constexpr int64_t authRefreshSecs = 604800;
inline constexpr const char* kRefreshCookiePath = "/api/v1/admin/auth";

}  // namespace fablor::handler
