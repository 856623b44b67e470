#pragma once
// The human check that guarded visitor actions ask for. The captcha policy
// service answers it; the services that need it only see this call, so that
// tests can stand in for the policy.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "core/errs.h"

namespace fablor::service {

// What the request carried for the check.
struct CaptchaAnswer {
  std::string token;                           // "captcha_token"
  std::string code;                            // "captcha_code"
  std::optional<boost::json::object> geetest;  // "geetest", when present
};

// Nothing when `scope` ("comment", "guestbook", "friend") needs no check or
// the answer passed; otherwise the error to answer unchanged.
using CaptchaCheck = std::function<errs::Error(std::string_view scope, const CaptchaAnswer&)>;

}  // namespace fablor::service
