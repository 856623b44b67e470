/*
 * Reads the captcha fields through the binder, and the User-Agent header as valid UTF-8.
 */
#include "handler/visitor_input.h"

#include <boost/json.hpp>

#include "core/strings.h"

namespace fablor::handler {

bool bindCaptcha(Binder& b, service::CaptchaAnswer& out) {
  out.token = b.String("captcha_token").value_or("");
  out.code = b.String("captcha_code").value_or("");
  const auto* g = b.object().if_contains("geetest");
  // A missing or null "geetest" leaves out.geetest untouched and still counts as bound.
  if (!g || g->is_null()) return true;
  if (!g->is_object()) return false;
  out.geetest = g->get_object();
  return true;
}

std::string userAgent(const http::Context& c) {
  return strings::ValidUTF8(c.req.headers.Get("User-Agent"));
}

}  // namespace fablor::handler
