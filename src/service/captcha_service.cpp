/*
 * Turns the settings rows into captcha configuration and checks a visitor's answer. Each Config
 * call reloads and parses the settings through settings_, so saved changes apply on the next call;
 * PublicInfo and Verify build on Config. Verify first asks whether the scope needs a check, then
 * passes the answer either to the Geetest validator in vendor_ or to the image issuer's token and
 * code check.
 */
#include "service/captcha_service.h"

#include <map>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace fablor::service {

namespace {

using boost::json::value;

// A value that is not valid JSON is dropped, so its key reads as absent (off or empty) instead of
// spoiling the other settings.
std::map<std::string, value> settingsMap(const CaptchaService::SettingsLoader& load) {
  std::map<std::string, value> out;
  auto rows = load();
  if (!rows) return out;  // unreadable settings read as captcha off
  for (const auto& s : *rows) {
    boost::system::error_code ec;
    value v = boost::json::parse(s.Value, ec);
    if (!ec) out.emplace(s.Key, std::move(v));
  }
  return out;
}

// On for the JSON boolean true or the exact text "true".
bool isOn(const std::map<std::string, value>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  if (it->second.is_bool()) return it->second.as_bool();
  return it->second.is_string() && it->second.as_string() == "true";
}

std::string text(const std::map<std::string, value>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.is_string()) return {};
  return std::string(it->second.as_string());
}

std::string member(const boost::json::object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->as_string());
}

}  // namespace

CaptchaSettings CaptchaService::Config() const {
  auto m = settingsMap(settings_);
  CaptchaSettings s;
  s.enabled = isOn(m, "captcha_enabled");
  s.geetest_id = text(m, "captcha_geetest_id");
  s.geetest_key = text(m, "captcha_geetest_key");
  // Any type text other than exactly "geetest" falls back to the image captcha.
  s.type = text(m, "captcha_type") == "geetest" ? "geetest" : "image";
  // Scope flags are read only for the names in kCaptchaScopes; other captcha_scope_ keys are
  // ignored.
  for (auto scope : kCaptchaScopes)
    if (isOn(m, "captcha_scope_" + std::string(scope))) s.scopes.emplace(scope);
  // Geetest without its credentials cannot work: the picture stands in.
  if (s.type == "geetest" && (s.geetest_id.empty() || s.geetest_key.empty())) s.type = "image";
  return s;
}

boost::json::object CaptchaService::PublicInfo() const {
  CaptchaSettings s = Config();
  boost::json::object scopes;
  for (auto scope : kCaptchaScopes)
    if (s.scopes.contains(std::string(scope))) scopes[scope] = true;
  boost::json::object out;
  out["enabled"] = s.enabled;
  out["type"] = s.type;
  out["scopes"] = std::move(scopes);
  out["geetest_id"] = s.geetest_id;
  return out;
}

errs::Result<captcha::Issued> CaptchaService::IssueImage() { return issuer_.Issue(4); }

errs::Error CaptchaService::Verify(std::string_view scope, const std::string& token,
                                   std::string_view code, const boost::json::object* geetest) {
  // A scope that needs no check passes without looking at the answer.
  if (!Config().Required(scope)) return {};
  // A fresh reading: the settings may have been saved in between.
  CaptchaSettings s = Config();
  if (s.type == "geetest") {
    if (!geetest) return errs::BadRequest("请先完成人机验证");
    if (!verifyGeetest(s, *geetest)) return errs::BadRequest("人机验证未通过，请重试");
    return {};
  }
  // The image path ignores any Geetest object and checks only the token and code pair.
  if (!issuer_.Verify(token, code)) return errs::BadRequest("验证码错误或已过期");
  return {};
}

bool CaptchaService::verifyGeetest(const CaptchaSettings& s, const boost::json::object& obj) const {
  captcha::GeetestAnswer a{member(obj, "lot_number"), member(obj, "captcha_output"),
                           member(obj, "pass_token"), member(obj, "gen_time")};
  // lot_number and pass_token must be non-empty strings; captcha_output and gen_time may be empty
  // here and are left to the vendor check.
  if (a.lot_number.empty() || a.pass_token.empty()) return false;
  return vendor_.Validate(s.geetest_id, s.geetest_key, a);
}

}  // namespace fablor::service
