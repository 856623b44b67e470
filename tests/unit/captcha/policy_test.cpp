/*
 * Tests CaptchaService's policy: when captcha is on, which scopes it guards, which kind it uses,
 * and how picture and Geetest answers are judged. PolicyTest keeps settings as JSON text in a map
 * that the service's loader reads on each call, so a Set takes effect at once. A fake HTTP server
 * stands in for the Geetest vendor and records every request. Message reduces a result to the app
 * error message, a "plain:" prefix for other errors, or empty when the action passes, and the
 * assertions compare that string.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <mutex>

#include "captcha/geetest.h"
#include "captcha/issuer.h"
#include "captcha/store.h"
#include "service/captcha_service.h"
#include "support/fake_http.h"

namespace fablor::service {
namespace {

namespace json = boost::json;
using FakeHTTP = fakehttp::Server;
using FakeRequest = fakehttp::Request;
using FakeResponse = fakehttp::Response;

// Form fields of a urlencoded body (values are plain in these tests).
std::map<std::string, std::string> form(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  // Looping while i <= size also handles the last field. For example, "a=1&b" gives a→"1" and
  // b→"", and an empty body yields a single empty key.
  while (i <= body.size()) {
    size_t amp = body.find('&', i);
    if (amp == std::string::npos) amp = body.size();
    auto kv = body.substr(i, amp - i);
    auto eq = kv.find('=');
    out[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    i = amp + 1;
  }
  return out;
}

class PolicyTest : public ::testing::Test {
 protected:
  // Every test starts with captcha off, the picture type, every scope off and empty Geetest
  // credentials. Values are JSON text, so strings keep their quotes.
  PolicyTest() {
    Set("captcha_enabled", "false");
    Set("captcha_type", "\"image\"");
    for (auto s : kCaptchaScopes) Set("captcha_scope_" + std::string(s), "false");
    Set("captcha_geetest_id", "\"\"");
    Set("captcha_geetest_key", "\"\"");
  }

  void Set(const std::string& key, const std::string& json_text) {
    std::lock_guard lk(mu_);
    settings_[key] = json_text;
  }
  void UseGeetest() {
    Set("captcha_enabled", "true");
    Set("captcha_scope_login", "true");
    Set("captcha_type", "\"geetest\"");
    Set("captcha_geetest_id", "\"gid 1\"");
    Set("captcha_geetest_key", "\"gkey\"");
  }
  // Parses a Geetest answer object and verifies it for the login scope, with an empty picture
  // token and answer.
  errs::Error Geetest(const char* obj_text) {
    auto v = json::parse(obj_text);
    return svc_.Verify("login", "", "", &v.as_object());
  }
  static std::string Message(const errs::Error& e) {
    const auto* app = e.FindApp();
    return app ? app->Msg : (e ? "plain: " + e.Message() : "");
  }

  std::mutex mu_;
  std::map<std::string, std::string> settings_;
  bool fail_load_ = false;
  // The default vendor answer is success, and tests replace it with SetHandler.
  FakeHTTP vendor_{[](const FakeRequest&) { return FakeResponse{200, R"({"result":"success"})"}; }};
  captcha::MemoryStore store_{timeutil::Clock::now, 1000, false};
  captcha::Issuer issuer_{store_, std::chrono::minutes(5)};
  // Requests to the vendor time out after 400 ms, which the 1500 ms case in GeetestVendorAnswers
  // exceeds.
  captcha::GeetestClient client_{vendor_.base(), std::chrono::milliseconds(400)};
  // While fail_load_ is set the loader returns an error; otherwise it builds one row per stored
  // setting, reading the map under mu_ as Set writes it.
  CaptchaService svc_{[this]() -> errs::Result<std::vector<model::Setting>> {
                        if (fail_load_) return errs::Error("db down");
                        std::lock_guard lk(mu_);
                        std::vector<model::Setting> rows;
                        for (const auto& [k, v] : settings_)
                          rows.push_back({k, v, "captcha", true, {}});
                        return rows;
                      },
                      issuer_, client_};
};

TEST_F(PolicyTest, EnabledSwitchReadsOnlyTrue) {
  Set("captcha_scope_login", "true");
  struct Case {
    const char* stored;
    bool on;
  } cases[] = {{"true", true},   {"\"true\"", true}, {"\"TRUE\"", false}, {"1", false},
               {"\"1\"", false}, {"false", false},   {"not json", false}, {"null", false}};
  for (const auto& c : cases) {
    Set("captcha_enabled", c.stored);
    EXPECT_EQ(svc_.Config().enabled, c.on) << c.stored;
    // Without a picture answer the action passes only when the captcha is off.
    EXPECT_EQ(Message(svc_.Verify("login", "", "", nullptr)), c.on ? "验证码错误或已过期" : "")
        << c.stored;
  }
}

TEST_F(PolicyTest, EnabledWithoutScopesPasses) {
  Set("captcha_enabled", "true");
  // When every scope is off, Verify returns no error for any scope and PublicInfo lists no scopes.
  for (auto s : kCaptchaScopes) EXPECT_FALSE(svc_.Verify(s, "", "", nullptr)) << s;
  auto info = svc_.PublicInfo();
  EXPECT_EQ(json::serialize(info),
            R"({"enabled":true,"type":"image","scopes":{},"geetest_id":""})");
}

TEST_F(PolicyTest, UnreadableSettingsMeanOff) {
  Set("captcha_enabled", "true");
  Set("captcha_scope_login", "true");
  // A failed settings load is treated as captcha off, so actions pass instead of failing.
  fail_load_ = true;
  EXPECT_FALSE(svc_.Verify("login", "", "", nullptr));
  EXPECT_FALSE(svc_.Config().enabled);
}

TEST_F(PolicyTest, PictureAnswerChecksTheStore) {
  Set("captcha_enabled", "true");
  // A scope value stored as the string "true" also turns the scope on.
  Set("captcha_scope_comment", "\"true\"");
  auto issued = svc_.IssueImage();
  ASSERT_TRUE(issued);
  EXPECT_FALSE(svc_.Verify("login", "", "", nullptr)) << "login scope is off";
  EXPECT_EQ(Message(svc_.Verify("comment", issued->token, "????", nullptr)), "验证码错误或已过期");
  // The first wrong answer consumes the token, so the repeat fails with the same message.
  EXPECT_EQ(Message(svc_.Verify("comment", issued->token, "????", nullptr)), "验证码错误或已过期");
  const errs::Error empty = svc_.Verify("comment", "", "", nullptr);
  const auto* app = empty.FindApp();
  ASSERT_TRUE(app);
  // With no token and no answer at all, the failure carries app code 1000 and HTTP status 400.
  EXPECT_EQ(app->Code, 1000);
  EXPECT_EQ(app->Status, 400);
}

TEST_F(PolicyTest, GeetestFallsBackToPictureWithoutCredentials) {
  UseGeetest();
  for (const char* key : {"captcha_geetest_id", "captcha_geetest_key"}) {
    UseGeetest();
    // Clearing either credential makes the service report and check the picture captcha instead.
    // The Geetest object is then ignored and the empty picture answer fails.
    Set(key, "\"\"");
    EXPECT_EQ(svc_.Config().type, "image") << key;
    EXPECT_EQ(svc_.PublicInfo().at("type").as_string(), "image");
    EXPECT_EQ(Message(Geetest(R"({"lot_number":"a","pass_token":"b"})")), "验证码错误或已过期");
  }
  // None of the fallback checks contacted the vendor.
  EXPECT_TRUE(vendor_.requests().empty());
  UseGeetest();
  auto info = svc_.PublicInfo();
  EXPECT_EQ(json::serialize(info),
            R"({"enabled":true,"type":"geetest","scopes":{"login":true},"geetest_id":"gid 1"})");
}

TEST_F(PolicyTest, GeetestObjectMissingOrIncomplete) {
  UseGeetest();
  // With no answer object at all, the service asks for the check to be completed first, a
  // different message from a failed check.
  EXPECT_EQ(Message(svc_.Verify("login", "", "", nullptr)), "请先完成人机验证");
  for (const char* obj : {"{}", R"({"lot_number":"a"})", R"({"pass_token":"b"})",
                          R"({"lot_number":1,"pass_token":"b"})"})
    EXPECT_EQ(Message(Geetest(obj)), "人机验证未通过，请重试") << obj;
  EXPECT_TRUE(vendor_.requests().empty()) << "incomplete answers never reach the vendor";
}

TEST_F(PolicyTest, GeetestRequestShape) {
  UseGeetest();
  ASSERT_FALSE(Geetest(
      R"({"lot_number":"lot","captcha_output":"out","pass_token":"pass","gen_time":"1700000000"})"));
  auto seen = vendor_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The captcha id is percent-encoded in the query string. Because form does not decode, it also
  // appears encoded in the body.
  EXPECT_EQ(seen[0].target, "/validate?captcha_id=gid%201");
  EXPECT_NE(seen[0].headers["content-type"].find("application/x-www-form-urlencoded"), std::string::npos);
  auto f = form(seen[0].body);
  // Six fields: the four from the answer plus captcha_id and sign_token.
  EXPECT_EQ(f.size(), 6u);
  EXPECT_EQ(f["lot_number"], "lot");
  EXPECT_EQ(f["captcha_output"], "out");
  EXPECT_EQ(f["pass_token"], "pass");
  EXPECT_EQ(f["gen_time"], "1700000000");
  EXPECT_EQ(f["captcha_id"], "gid%201");
  // sign_token is the hex HMAC-SHA256 of lot_number keyed with the Geetest key. The next check
  // pins the helper to a fixed known answer.
  EXPECT_EQ(f["sign_token"], captcha::hmacSHA256Hex("gkey", "lot"));
  EXPECT_EQ(captcha::hmacSHA256Hex("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST_F(PolicyTest, GeetestVendorAnswers) {
  UseGeetest();
  struct Case {
    FakeResponse res;
    bool pass;
  } cases[] = {
      {{200, R"({"result":"success","reason":""})"}, true},
      {{200, R"({"result":"Success"})"}, true},
      {{500, R"({"result":"success"})"}, true},  // judged on the body, whatever the status
      {{200, R"({"result":"fail","reason":"pass_token expire"})"}, false},
      {{200, "<html>oops</html>"}, false},
      {{500, "<html>Internal Server Error</html>"}, false},
      {{200, R"({"result":true})"}, false},
      {{200, R"(["success"])"}, false},
      {{200, ""}, false},
      {{200, R"({"pad":")" + std::string(70000, 'x') + R"(","result":"success"})"},
       false},                                                                     // cut at 64 KiB
      {{200, R"({"result":"success"})", std::chrono::milliseconds(1500)}, false},  // too slow
  };
  for (const auto& c : cases) {
    // By value: the fake's thread may still answer the slow case after the loop.
    vendor_.SetHandler([res = c.res](const FakeRequest&) { return res; });
    // Only lot_number and pass_token are sent, which is enough to reach the vendor. "Success"
    // passing shows the result is compared without regard to case, while any non-string result or
    // non-object body fails.
    auto err = Geetest(R"({"lot_number":"lot","pass_token":"pass"})");
    EXPECT_EQ(Message(err), c.pass ? "" : "人机验证未通过，请重试")
        << c.res.status << " " << c.res.body.substr(0, 40);
  }
}

TEST(GeetestClient, UnreachableVendorFails) {
  // A port nobody listens on: connection refused.
  int port;
  {
    FakeHTTP tmp([](const FakeRequest&) { return FakeResponse{}; });
    // tmp is destroyed when the block ends, leaving its port closed, and Validate must then report
    // failure within its 500 ms timeout.
    port = tmp.port();
  }
  captcha::GeetestClient c("http://127.0.0.1:" + std::to_string(port) + "/",
                           std::chrono::milliseconds(500));
  EXPECT_FALSE(c.Validate("id", "key", {"lot", "", "pass", ""}));
}

}  // namespace
}  // namespace fablor::service
