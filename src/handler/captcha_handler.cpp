/*
 * Serves the captcha policy and newly issued captcha pictures through CaptchaService, turning a
 * failed issue into an internal error.
 */
#include "handler/captcha_handler.h"

#include "http/response.h"

namespace fablor::handler {

void CaptchaHandler::Register(http::Routes& r) {
  r.Add({.method = "GET",
         .path = "/api/v1/captcha/config",
         .group = http::Group::kApi,
         .handler = [this](http::Context& c) { CaptchaConfig(c); }});
  // Only the picture route is throttled; the config route has no limit.
  r.Add({.method = "GET",
         .path = "/api/v1/captcha/image",
         .group = http::Group::kApi,
         .handler = [this](http::Context& c) { CaptchaImage(c); },
         .limit = http::RateLimit{"captcha_per_min", image_per_min_}});
}

void CaptchaHandler::CaptchaConfig(http::Context& c) { response::OK(c, captcha_.PublicInfo()); }

void CaptchaHandler::CaptchaImage(http::Context& c) {
  auto issued = captcha_.IssueImage();
  // The service's error is kept as the cause behind a 500 response.
  if (!issued)
    return response::Fail(
        c, errs::New(errs::kInternal, 500, "验证码生成失败").WithCause(issued.error()));
  response::OK(c, boost::json::object{{"token", issued->token}, {"image", issued->image}});
}

}  // namespace fablor::handler
