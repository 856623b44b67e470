#include "handler/captcha_handler.h"

#include "http/response.h"

namespace fablor::handler {

void CaptchaHandler::CaptchaConfig(http::Context& c) { response::OK(c, captcha_.PublicInfo()); }

void CaptchaHandler::CaptchaImage(http::Context& c) {
  auto issued = captcha_.IssueImage();
  if (!issued)
    return response::Fail(c, errs::New(errs::kInternal, 500, "验证码生成失败").WithCause(issued.error()));
  response::OK(c, boost::json::object{{"token", issued->token}, {"image", issued->image}});
}

}  // namespace fablor::handler
