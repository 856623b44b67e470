/*
 * Implements the administrator's login, token refresh, logout, profile and password change on top
 * of AuthService and CaptchaService. Login checks the body shape, then the captcha, then the
 * credentials, and only a full success sets the access and refresh cookies. Refresh reads the
 * refresh cookie first and the body second, and Logout clears both cookies by giving them a
 * negative Max-Age.
 */
#include "handler/auth_handler.h"

#include "handler/bind.h"
#include "http/cookie.h"
#include "http/response.h"

namespace fablor::handler {

namespace {

// The request's "geetest" member: an object, absent (null counts as absent),
// or a decoding failure for any other JSON type. Keys match as Binder's do.
struct GeetestField {
  const boost::json::object* obj = nullptr;
  bool ok = true;
};

GeetestField geetestField(const boost::json::object& body) {
  // An exact key is tried first; the case-insensitive scan runs only when it is missing and takes
  // the first matching key.
  const boost::json::value* v = body.if_contains("geetest");
  if (!v) {
    for (const auto& kv : body)
      if (http::EqualFold(kv.key(), "geetest")) {
        v = &kv.value();
        break;
      }
  }
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return {nullptr, false};
  // The pointer points into the request body, so it is valid only while the Binder's object lives.
  return {&v->as_object(), true};
}

}  // namespace

void AuthHandler::Register(http::Routes& r) {
  using http::Group;
  auto bind = [this](void (AuthHandler::*fn)(http::Context&)) {
    return [this, fn](http::Context& c) { (this->*fn)(c); };
  };
  // Login and refresh sit in the API group, since no access token exists yet when they are called,
  // and only login carries a rate limit.
  r.Add({.method = "POST",
         .path = "/api/v1/admin/auth/login",
         .group = Group::kApi,
         .handler = bind(&AuthHandler::Login),
         .limit = http::RateLimit{"login_per_min", login_per_min_}});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/auth/refresh",
         .group = Group::kApi,
         .handler = bind(&AuthHandler::Refresh)});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/auth/logout",
         .group = Group::kAdmin,
         .handler = bind(&AuthHandler::Logout)});
  r.Add({.method = "GET",
         .path = "/api/v1/admin/auth/me",
         .group = Group::kAdmin,
         .handler = bind(&AuthHandler::Me)});
  r.Add({.method = "PUT",
         .path = "/api/v1/admin/auth/password",
         .group = Group::kAdmin,
         .handler = bind(&AuthHandler::ChangePassword)});
}

void AuthHandler::setCookies(http::Context& c, const std::string& access, int64_t access_max_age,
                             const std::string& refresh, int64_t refresh_max_age) {
  http::SetCookie(c.res, "access_token", access, access_max_age, "/", true, cookie_secure_);
  // The refresh cookie uses a narrower path, so the browser sends it only to the auth routes.
  http::SetCookie(c.res, "refresh_token", refresh, refresh_max_age, kRefreshCookiePath, true,
                  cookie_secure_);
}

void AuthHandler::Login(http::Context& c) {
  Binder b(c);
  auto username = b.String("username");
  auto password = b.String("password");
  auto token = b.String("captcha_token");
  auto code = b.String("captcha_code");
  b.Required(username);
  b.Required(password);
  GeetestField geetest = geetestField(b.object());
  // A "geetest" member that is neither an object nor null fails with the same message as missing
  // credentials.
  if (!b.valid() || !geetest.ok) return response::Fail(c, errs::BadRequest("请输入用户名和密码"));

  // The captcha is verified before the password is tried, so a failed captcha never reaches
  // AuthService.
  if (auto err = captcha_.Verify("login", token.value_or(""), code.value_or(""), geetest.obj))
    return response::Fail(c, err);

  auto pair =
      auth_.Login(*username, *password, c.client_ip, std::string(c.req.headers.Get("User-Agent")));
  if (!pair) return response::Fail(c, pair.error());
  // The access cookie lives as long as the token, while the refresh cookie gets the fixed seven
  // days.
  setCookies(c, pair->access_token, pair->expires_in, pair->refresh_token, authRefreshSecs);
  response::OK(c, pair->ToJSON());
}

void AuthHandler::Refresh(http::Context& c) {
  std::string token = http::Cookie(c.req, "refresh_token").value_or("");
  if (token.empty()) {
    Binder b(c);
    auto from_body = b.String("refresh_token");
    // An invalid body or a missing field leaves the token empty, and AuthService decides how that
    // fails.
    if (b.ok() && from_body) token = *from_body;
  }
  auto pair = auth_.Refresh(token);
  if (!pair) return response::Fail(c, pair.error());
  response::OK(c, pair->ToJSON());
}

void AuthHandler::Logout(http::Context& c) {
  auth_.Logout(http::Cookie(c.req, "refresh_token").value_or(""));
  // A negative Max-Age tells the browser to drop both cookies; the result of AuthService's Logout
  // is not checked, so logout always answers ok.
  setCookies(c, "", -1, "", -1);
  response::OK(c, boost::json::object{{"ok", true}});
}

void AuthHandler::Me(http::Context& c) {
  // Without a signed-in id the service is asked for id 0.
  auto admin = auth_.Me(c.admin_id.value_or(0));
  if (!admin) return response::Fail(c, admin.error());
  response::OK(c, model::ToJSON(*admin));
}

void AuthHandler::ChangePassword(http::Context& c) {
  Binder b(c);
  auto old_pw = b.String("old_password");
  auto new_pw = b.String("new_password");
  b.Required(old_pw);
  b.Required(new_pw);
  // The length is counted in code points, not bytes, and the short-circuit means `new_pw` is
  // dereferenced only after valid() has passed.
  if (!b.valid() || CodePoints(*new_pw) < 6)
    return response::Fail(c, errs::BadRequest("参数错误，新密码至少 6 位"));
  if (auto err = auth_.ChangePassword(c.admin_id.value_or(0), *old_pw, *new_pw))
    return response::Fail(c, err);
  response::OK(c, boost::json::object{{"ok", true}});
}

}  // namespace fablor::handler
