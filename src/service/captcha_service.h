#pragma once
// When a visitor action needs a human check, and which kind: decided from the
// site settings on every call (nothing cached), checked against the picture
// store or the outside vendor.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "captcha/geetest.h"
#include "captcha/issuer.h"
#include "core/errs.h"
#include "model/model.h"

namespace fablor::service {

struct CaptchaSettings {
  bool enabled = false;
  std::string type = "image";  // "image" or "geetest"
  std::set<std::string> scopes;
  std::string geetest_id;
  std::string geetest_key;

  bool Required(std::string_view scope) const {
    return enabled && scopes.contains(std::string(scope));
  }
};

class CaptchaService {
 public:
  // Reads every settings row, public and private.
  using SettingsLoader = std::function<errs::Result<std::vector<model::Setting>>()>;

  CaptchaService(SettingsLoader settings, captcha::Issuer& issuer, const captcha::Geetest& vendor)
      : settings_(std::move(settings)), issuer_(issuer), vendor_(vendor) {}

  // Settings that cannot be read mean captcha off.
  CaptchaSettings Config() const;
  // {"enabled", "type", "scopes": {name: true...}, "geetest_id"}; never the key.
  boost::json::object PublicInfo() const;
  // A four-character picture, whatever the policy says.
  errs::Result<captcha::Issued> IssueImage();
  // Nothing when the scope needs no check or the check passed; otherwise a
  // 400 application error. `geetest` is the request's object, or nullptr
  // when the request carried none.
  errs::Error Verify(std::string_view scope, const std::string& token, std::string_view code,
                     const boost::json::object* geetest);

 private:
  bool verifyGeetest(const CaptchaSettings& s, const boost::json::object& obj) const;

  SettingsLoader settings_;
  captcha::Issuer& issuer_;
  const captcha::Geetest& vendor_;
};

// The scopes, in the order they are read.
inline constexpr std::string_view kCaptchaScopes[] = {"login", "comment", "guestbook", "friend"};

}  // namespace fablor::service
