// libFuzzer target: the captcha answer a visitor sends with a comment,
// guestbook note or friend application. The first byte picks the site's
// policy (picture or vendor widget); the rest is the request body, bound as
// the handlers bind it and checked against a store holding one issued code.
// Odd bodies must give an error answer, never a crash or a pass.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "captcha/geetest.h"
#include "captcha/issuer.h"
#include "captcha/store.h"
#include "handler/bind.h"
#include "handler/visitor_input.h"
#include "http/context.h"
#include "service/captcha_service.h"

using namespace fablor;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Accepts any answer whose members are present: what is fuzzed here is the
// reading of the widget's object, not the vendor.
struct FakeVendor : captcha::Geetest {
  bool Validate(const std::string&, const std::string&,
                const captcha::GeetestAnswer& a) const override {
    return !a.lot_number.empty() && !a.pass_token.empty();
  }
};

model::Setting setting(std::string key, std::string value) {
  model::Setting s;
  s.Key = std::move(key);
  s.Value = std::move(value);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool geetest = data[0] & 1;
  std::vector<model::Setting> settings = {
      setting("captcha_enabled", "true"),
      setting("captcha_type", geetest ? "\"geetest\"" : "\"image\""),
      setting("captcha_scope_comment", "true"),
      setting("captcha_geetest_id", "\"id\""),
      setting("captcha_geetest_key", "\"key\""),
  };

  auto now = timeutil::Clock::now();
  captcha::MemoryStore store([now] { return now; }, 16, /*start_sweeper=*/false);
  store.Put(kToken, {"ABCD", now + std::chrono::minutes(5)});
  captcha::Issuer issuer(store, std::chrono::minutes(5), [now] { return now; });
  FakeVendor vendor;
  service::CaptchaService svc([&] { return errs::Result<std::vector<model::Setting>>(settings); },
                              issuer, vendor);

  http::Context c;
  c.req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  handler::Binder b(c);
  if (!b.ok()) return 0;
  service::CaptchaAnswer a;
  if (!handler::bindCaptcha(b, a)) return 0;
  auto err = svc.Verify("comment", a.token, a.code, a.geetest ? &*a.geetest : nullptr);
  // A picture answer passes only with the issued token and its code.
  if (!geetest && !err && a.token != kToken) abort();
  // The token is spent after one try.
  if (!geetest && a.token == kToken && !a.code.empty() && store.Take(kToken)) abort();
  return 0;
}
