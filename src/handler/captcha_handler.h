#pragma once
// The two public captcha endpoints: the policy and a fresh picture.
#include "http/context.h"
#include "http/routes.h"
#include "service/captcha_service.h"

namespace fablor::handler {

class CaptchaHandler {
 public:
  // Each picture holds memory until it expires, so the picture route has a
  // per-client limit (`image_per_min`, ratelimit.captcha_per_min).
  CaptchaHandler(service::CaptchaService& captcha, int64_t image_per_min)
      : captcha_(captcha), image_per_min_(image_per_min) {}

  void Register(http::Routes& r);

  void CaptchaConfig(http::Context& c);
  void CaptchaImage(http::Context& c);

 private:
  service::CaptchaService& captcha_;
  int64_t image_per_min_;
};

}  // namespace fablor::handler
