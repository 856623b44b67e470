#pragma once
// The two public captcha endpoints: the policy and a fresh picture.
#include "http/context.h"
#include "service/captcha_service.h"

namespace fablor::handler {

class CaptchaHandler {
 public:
  explicit CaptchaHandler(service::CaptchaService& captcha) : captcha_(captcha) {}

  void CaptchaConfig(http::Context& c);
  void CaptchaImage(http::Context& c);

 private:
  service::CaptchaService& captcha_;
};

}  // namespace fablor::handler
