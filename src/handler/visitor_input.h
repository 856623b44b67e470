#pragma once
// Reading what visitors send with guarded submissions.
#include <string>

#include "handler/bind.h"
#include "http/context.h"
#include "service/captcha_check.h"

namespace fablor::handler {

// "captcha_token", "captcha_code" and "geetest" (an object, when present).
// False when "geetest" is of another kind: the body is then unbindable (the
// two texts report through the binder).
bool bindCaptcha(Binder& b, service::CaptchaAnswer& out);

// The "User-Agent" header as text either engine stores.
std::string userAgent(const http::Context& c);

}  // namespace fablor::handler
