// Administrator login, tokens and cookies, and the captcha endpoints, over
// real HTTP on both engines.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>

#include "harness.h"
#include "service/auth_service.h"
#include "support/fake_http.h"

using namespace fablor;
using namespace fablor::apitest;

namespace {

namespace json = boost::json;
// The password the seeded "admin" account must accept; LoginOK fails if it does not.
constexpr const char* kPass = "admin-pass-1";
// Ends in CRLF so that further header lines can be appended after it, as in kJSON +
// Bearer(access).
const std::string kJSON = "Content-Type: application/json\r\n";

// Uses the error_code overload and returns a null value on bad JSON. ExpectFail can then report
// the raw body through its is_object check instead of the test throwing.
json::value J(const std::string& s) {
  json::error_code ec;
  auto v = json::parse(s, ec);
  return ec ? json::value() : v;
}

// Reads the raw head because a reply may carry several Set-Cookie lines, and their order is
// asserted. The head ends at the first blank line. getline splits on \n, so the trailing \r is
// dropped. The prefix is compared case-insensitively, and size > 12 requires a value after
// "Set-Cookie: ".
std::vector<std::string> setCookies(const proctest::Reply& r) {
  std::vector<std::string> out;
  std::istringstream in(r.raw.substr(0, r.raw.find("\r\n\r\n")));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 12 && strncasecmp(line.c_str(), "Set-Cookie: ", 12) == 0)
      out.push_back(line.substr(12));
  }
  return out;
}

}  // namespace

// Login checks run with a high per-minute limit, and the Geetest API address points at the
// in-process fake vendor_ below.
class AuthApi : public AppTest {
 protected:
  void Configure(config::Config& cfg) override {
    // Lockout cases send more than the default five logins a minute.
    cfg.RateLimit.LoginPerMin = 1000;
    cfg.Captcha.GeetestAPI = vendor_.base();
  }

  // The password is serialised as a JSON string, so any quotes in it are escaped. extra_json is
  // spliced in before the closing brace and must start with a comma: R"(,"geetest":null)" yields
  // {"username":"admin","password":"admin-pass-1","geetest":null}.
  proctest::Reply Login(const std::string& pw, const std::string& extra_json = "") {
    std::string body =
        R"({"username":"admin","password":)" + json::serialize(json::value(pw)) + extra_json + "}";
    return Do("POST", "/api/v1/admin/auth/login", body, kJSON);
  }
  // A non-200 reply is recorded as a failure; .at("data") then throws if the body holds no data,
  // which stops the test.
  json::value LoginOK() {
    auto r = Login(kPass);
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body).at("data");
  }
  static std::string Str(const json::value& v, const char* key) {
    return std::string(v.at(key).as_string());
  }
  // Returns -1 when the query fails. That value matches no count a test expects, so a broken query
  // also fails the comparison.
  int64_t Count(const std::string& sql) {
    auto n = DB().QueryInt(sql);
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  // Writes straight through the settings service into group "captcha". Every key is marked public
  // except captcha_geetest_key. A truthy Upsert result counts as failure. Values are JSON text:
  // true bare, strings quoted, as in R"("geetest")".
  void Setting(const std::string& key, const std::string& value) {
    ASSERT_FALSE(C().settings.Upsert(key, value, "captcha", key != "captcha_geetest_key"));
  }
  std::string Bearer(const std::string& access) {
    return "Authorization: Bearer " + access + "\r\n";
  }
  // Any ASSERT here returns only from this helper, so the calling test goes on to its next step.
  static void ExpectFail(const proctest::Reply& r, int status, int code, const std::string& msg) {
    EXPECT_EQ(r.status, status) << r.body;
    auto j = J(r.body);
    ASSERT_TRUE(j.is_object()) << r.body;
    EXPECT_EQ(j.at("code").as_int64(), code) << r.body;
    EXPECT_EQ(j.at("message").as_string(), msg) << r.body;
  }

  // The fake vendor always answers HTTP 200 and reports the verdict in the body. Only a request
  // body containing pass_token=good is given success. Requests are recorded for requests() to
  // inspect.
  fakehttp::Server vendor_{[](const fakehttp::Request& req) {
    bool ok = req.body.find("pass_token=good") != std::string::npos;
    return fakehttp::Response{200, ok ? R"({"result":"success"})" : R"({"result":"fail"})"};
  }};
};

// boost::json::object keeps insertion order, so these key lists pin the field order of the
// serialised reply. expires_in is 7200 seconds (2 hours), matching the access cookie's Max-Age.
// The refresh cookie lasts 604800 seconds (7 days) and is scoped to /api/v1/admin/auth, so
// browsers send it only to the auth endpoints. A refresh token is 64 hex characters.
TEST_P(AuthApi, LoginAnswersTokensAndSetsBothCookies) {
  auto r = Login(kPass);
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = J(r.body).at("data");
  std::vector<std::string> keys;
  for (const auto& kv : d.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"access_token", "refresh_token", "expires_in", "admin"}));
  EXPECT_EQ(d.at("expires_in").as_int64(), 7200);
  keys.clear();
  for (const auto& kv : d.at("admin").as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "nickname", "avatar_url", "email",
                                            "last_login_at", "last_login_ip", "created_at",
                                            "updated_at"}));
  EXPECT_EQ(Str(d.at("admin"), "last_login_ip"), "127.0.0.1");

  const std::string access = Str(d, "access_token"), refresh = Str(d, "refresh_token");
  EXPECT_TRUE(std::regex_match(refresh, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(setCookies(r),
            (std::vector<std::string>{
                "access_token=" + access + "; Path=/; Max-Age=7200; HttpOnly; SameSite=Lax",
                "refresh_token=" + refresh +
                    "; Path=/api/v1/admin/auth; Max-Age=604800; HttpOnly; SameSite=Lax"}));

  // Only the digest is on record.
  auto rows = DB().Query("SELECT token_hash FROM admin_refresh_tokens");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The table holds hashToken(refresh), never the token that was handed out.
  EXPECT_EQ((*rows)[0][0].Text(), service::hashToken(refresh));

  // The access token works from the header and from its cookie.
  auto me = Do("GET", "/api/v1/admin/auth/me", "", Bearer(access));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Str(J(me.body).at("data"), "username"), "admin");
  // The /me profile never exposes password_hash.
  EXPECT_EQ(J(me.body).at("data").as_object().count("password_hash"), 0u);
  me = Do("GET", "/api/v1/admin/auth/me", "", "Cookie: access_token=" + access + "\r\n");
  EXPECT_EQ(me.status, 200);
}

// Five failures lock the account. The sixth attempt, with the right password, gets 403 with code
// 2002 and creates no refresh token.
TEST_P(AuthApi, FiveWrongLockTheAccountUntilTheLockPasses) {
  for (int i = 0; i < 5; ++i) ExpectFail(Login("wrong"), 401, 2000, "用户名或密码错误");
  ExpectFail(Login(kPass), 403, 2002, "账号已被临时锁定，请稍后再试");
  EXPECT_EQ(Count("SELECT count(*) FROM admin_refresh_tokens"), 0);
  // The quarter hour passes.
  ASSERT_TRUE(DB().Exec("UPDATE admin_users SET locked_until = ?",
                        {timeutil::Clock::now() - std::chrono::seconds(1)}));
  LoginOK();
  EXPECT_EQ(Count("SELECT failed_login FROM admin_users"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM admin_users WHERE locked_until IS NULL"), 1);
}

// Four failures stay under the lock threshold, and a success resets the counter to 0.
TEST_P(AuthApi, FourWrongThenRight) {
  for (int i = 0; i < 4; ++i) ExpectFail(Login("wrong"), 401, 2000, "用户名或密码错误");
  LoginOK();
  EXPECT_EQ(Count("SELECT failed_login FROM admin_users"), 0);
}

// Refreshing returns the same refresh token it was given (no rotation) and writes no cookie. The
// new access token it returns must itself pass /me.
TEST_P(AuthApi, RefreshFromCookieOrBodyWithoutRotation) {
  auto d = LoginOK();
  const std::string refresh = Str(d, "refresh_token");
  auto a =
      Do("POST", "/api/v1/admin/auth/refresh", "", "Cookie: refresh_token=" + refresh + "\r\n");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(J(a.body).at("data"), "refresh_token"), refresh);
  EXPECT_TRUE(setCookies(a).empty()) << "refreshing sets no cookie";
  auto b =
      Do("POST", "/api/v1/admin/auth/refresh", R"({"refresh_token":")" + refresh + R"("})", kJSON);
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(Str(J(b.body).at("data"), "refresh_token"), refresh);
  auto access = Str(J(b.body).at("data"), "access_token");
  EXPECT_EQ(Do("GET", "/api/v1/admin/auth/me", "", Bearer(access)).status, 200);

  // The cookie wins over the body.
  auto c = Do("POST", "/api/v1/admin/auth/refresh", R"({"refresh_token":")" + refresh + R"("})",
              kJSON + "Cookie: refresh_token=" + std::string(64, 'f') + "\r\n");
  ExpectFail(c, 401, 2000, "登录凭证无效");

  // Refused inputs, all 401 with code 2000: no token, a non-JSON body, a non-string token, a
  // cookie with an undecodable percent escape, and the stored digest itself. The digest fails
  // because the server hashes whatever it receives.
  for (const auto& [body, hdr] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"not json", kJSON},
           {R"({"refresh_token":5})", kJSON},
           {"", "Cookie: refresh_token=%zz\r\n"},
           {"", "Cookie: refresh_token=" + service::hashToken(refresh) + "\r\n"}})
    ExpectFail(Do("POST", "/api/v1/admin/auth/refresh", body, hdr), 401, 2000, "登录凭证无效");
  // None of the failed refresh attempts revoked the valid token.
  EXPECT_EQ(Count("SELECT count(*) FROM admin_refresh_tokens WHERE revoked_at IS NOT NULL"), 0);
}

TEST_P(AuthApi, LogoutRevokesAndClearsCookies) {
  auto d = LoginOK();
  const std::string access = Str(d, "access_token"), refresh = Str(d, "refresh_token");
  // Logout requires an access token; the refresh cookie alone is refused.
  ExpectFail(
      Do("POST", "/api/v1/admin/auth/logout", "", "Cookie: refresh_token=" + refresh + "\r\n"), 401,
      2000, "登录凭证无效");
  auto r = Do("POST", "/api/v1/admin/auth/logout", "",
              Bearer(access) + "Cookie: refresh_token=" + refresh + "\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(J(r.body).at("data"), J(R"({"ok":true})"));
  // Both cookies are cleared with Max-Age=0 on the same paths they were set with, so browsers
  // replace the originals.
  EXPECT_EQ(setCookies(r),
            (std::vector<std::string>{
                "access_token=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax",
                "refresh_token=; Path=/api/v1/admin/auth; Max-Age=0; HttpOnly; SameSite=Lax"}));
  ExpectFail(
      Do("POST", "/api/v1/admin/auth/refresh", "", "Cookie: refresh_token=" + refresh + "\r\n"),
      401, 2000, "登录凭证无效");
  // Only the refresh token is revoked. The access token stays valid until it expires.
  EXPECT_EQ(Do("GET", "/api/v1/admin/auth/me", "", Bearer(access)).status, 200)
      << "the access token lives until it expires";
}

// Two logins leave two live refresh tokens, and the password change must revoke both.
TEST_P(AuthApi, PasswordChangeRevokesEveryRefreshToken) {
  auto first = LoginOK(), second = LoginOK();
  const std::string access = Str(first, "access_token");
  auto change = [&](const std::string& body) {
    return Do("PUT", "/api/v1/admin/auth/password", body, kJSON + Bearer(access));
  };
  struct Case {
    std::string body;
    std::string msg;
  } refused[] = {
      {R"({"old_password":"admin-pass-1","new_password":"12345"})", "参数错误，新密码至少 6 位"},
      {R"({"old_password":"admin-pass-1"})", "参数错误，新密码至少 6 位"},
      {"not json", "参数错误，新密码至少 6 位"},
      {R"({"old_password":"wrong-pass","new_password":"123456"})", "原密码不正确"},
      {R"({"old_password":"admin-pass-1","new_password":")" + std::string(73, 'x') + R"("})",
       "新密码不能超过 72 个字节"},
      {R"({"old_password":"admin-pass-1","new_password":")" + std::string(100'000, 'x') + R"("})",
       "新密码不能超过 72 个字节"},
  };
  auto hash = [&] {
    return DB().QueryRow("SELECT password_hash FROM admin_users")->value()[0].Text();
  };
  const std::string before = hash();
  for (const auto& c : refused) ExpectFail(change(c.body), 400, 1000, c.msg);
  // No refused change touches the stored hash or revokes a token.
  EXPECT_EQ(hash(), before);
  EXPECT_EQ(Count("SELECT count(*) FROM admin_refresh_tokens WHERE revoked_at IS NULL"), 2);

  auto ok = change(R"({"old_password":"admin-pass-1","new_password":"123456"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  for (const auto& d : {first, second})
    ExpectFail(Do("POST", "/api/v1/admin/auth/refresh", "",
                  "Cookie: refresh_token=" + Str(d, "refresh_token") + "\r\n"),
               401, 2000, "登录凭证无效");
  // A successful change sets no cookie. Afterwards the old password is refused and the new one
  // logs in.
  EXPECT_TRUE(setCookies(ok).empty());
  ExpectFail(Login(kPass), 401, 2000, "用户名或密码错误");
  EXPECT_EQ(Login("123456").status, 200);
}

TEST_P(AuthApi, BadLoginInputIsRefusedAndWritesNothing) {
  // Only column 0 (updated_at) is compared, although failed_login is selected too.
  auto updated = [&] {
    return DB().QueryRow("SELECT updated_at, failed_login FROM admin_users")->value()[0].Text();
  };
  const std::string before = updated();
  struct Case {
    std::string body;
    int status, code;
    std::string msg;
  } cases[] = {
      {"not json", 400, 1000, "请输入用户名和密码"},
      {"[]", 400, 1000, "请输入用户名和密码"},
      {R"({"username":"admin"})", 400, 1000, "请输入用户名和密码"},
      {R"({"username":"admin","password":""})", 400, 1000, "请输入用户名和密码"},
      {R"({"username":"admin","password":123456})", 400, 1000, "请输入用户名和密码"},
      {R"({"username":"admin","password":"x","geetest":"abc"})", 400, 1000, "请输入用户名和密码"},
      {R"({"username":"nobody","password":"admin-pass-1"})", 401, 2000, "用户名或密码错误"},
      {R"({"username":"admin","password":")" + std::string(100'000, 'a') + R"("})", 401, 2000,
       "用户名或密码错误"},
      {R"({"username":"admin","password":"admin-pass-1)" + std::string(70, 'a') + R"("})", 401,
       2000, "用户名或密码错误"},
  };
  for (const auto& c : cases)
    ExpectFail(Do("POST", "/api/v1/admin/auth/login", c.body, kJSON), c.status, c.code, c.msg);
  // None of these attempts changes the admin row or its failure counter, and none issues a token.
  EXPECT_EQ(updated(), before);
  EXPECT_EQ(Count("SELECT failed_login FROM admin_users"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM admin_refresh_tokens"), 0);

  // Forged or expired access tokens: the specified 401, never a 500.
  auto forged = *A().jwt->GenerateAccess(1);
  // Change the signature's first character: the last one also carries
  // padding bits, and 'A' and 'B' there can decode to the same bytes.
  auto& sig = forged[forged.rfind('.') + 1];
  // Flipping the signature's first character breaks the signature without touching the header or
  // payload.
  sig = sig == 'A' ? 'Q' : 'A';
  // With the JWT clock three hours back, the new token is already past its 7200-second lifetime.
  // The clock is restored at once so that later tokens are current.
  A().jwt->SetClock([] { return timeutil::Clock::now() - std::chrono::hours(3); });
  auto expired = *A().jwt->GenerateAccess(1);
  A().jwt->SetClock([] { return timeutil::Clock::now(); });
  for (const auto& hdr :
       {Bearer(forged), Bearer(expired), std::string("Cookie: access_token=abc.def.ghi\r\n")})
    ExpectFail(Do("GET", "/api/v1/admin/auth/me", "", hdr), 401, 2000, "登录已过期，请重新登录");
  ExpectFail(
      Do("PUT", "/api/v1/admin/auth/password",
         R"({"old_password":"admin-pass-1","new_password":"123456"})", kJSON + Bearer(expired)),
      401, 2000, "登录已过期，请重新登录");
  // A cookie that fails percent-decoding gets the invalid-credential message, unlike an
  // unverifiable token, which gets the expired message.
  ExpectFail(Do("GET", "/api/v1/admin/auth/me", "", "Cookie: access_token=%zz\r\n"), 401, 2000,
             "登录凭证无效");
  // A valid token of an administrator that no longer exists.
  auto ghost = *A().jwt->GenerateAccess(999);
  // The signature is valid, but the administrator it names does not exist, so the reply is 404
  // with code 3000 rather than 401.
  ExpectFail(Do("GET", "/api/v1/admin/auth/me", "", Bearer(ghost)), 404, 3000, "资源不存在");
}

TEST_P(AuthApi, LoginHonoursThePictureCaptcha) {
  // With the picture captcha on for login, a login carrying no captcha fails before the password
  // is checked.
  Setting("captcha_enabled", "true");
  Setting("captcha_scope_login", "true");
  auto cfg = Do("GET", "/api/v1/captcha/config");
  EXPECT_EQ(J(cfg.body).at("data"),
            J(R"({"enabled":true,"type":"image","scopes":{"login":true},"geetest_id":""})"));
  ExpectFail(Login(kPass), 400, 1000, "验证码错误或已过期");

  auto img = Do("GET", "/api/v1/captcha/image");
  ASSERT_EQ(img.status, 200);
  auto d = J(img.body).at("data");
  const std::string token = Str(d, "token");
  EXPECT_EQ(Str(d, "image").rfind("data:image/png;base64,", 0), 0u);
  // Read the code the way a person would read the picture.
  auto item = C().captcha_store.Take(token);
  ASSERT_TRUE(item);
  C().captcha_store.Put(token, *item);
  std::string code = item->code;
  for (auto& ch : code) ch = static_cast<char>(std::tolower(ch));

  auto r = Login(kPass, R"(,"captcha_token":")" + token + R"(","captcha_code":")" + code + R"(")");
  EXPECT_EQ(r.status, 200) << r.body;
  // Reusing the same token fails: the first successful login consumed it.
  r = Login(kPass, R"(,"captcha_token":")" + token + R"(","captcha_code":")" + code + R"(")");
  ExpectFail(r, 400, 1000, "验证码错误或已过期");
  // A wrong captcha does not reach the password check.
  EXPECT_EQ(Count("SELECT failed_login FROM admin_users"), 0);
}

// The id is public through /captcha/config; the key never appears in /site.
TEST_P(AuthApi, LoginWithGeetestAgainstTheVendor) {
  Setting("captcha_enabled", "true");
  Setting("captcha_scope_login", "true");
  Setting("captcha_type", R"("geetest")");
  Setting("captcha_geetest_id", R"("gt-id")");
  Setting("captcha_geetest_key", R"("gt-key")");
  EXPECT_EQ(J(Do("GET", "/api/v1/captcha/config").body).at("data"),
            J(R"({"enabled":true,"type":"geetest","scopes":{"login":true},"geetest_id":"gt-id"})"));
  EXPECT_EQ(J(Do("GET", "/api/v1/site").body).at("data").as_object().count("captcha_geetest_key"),
            0u);
  // A missing or null geetest field gets the "complete the check" message. An empty object gets
  // the failure message without reaching the vendor, as the empty request list shows.
  ExpectFail(Login(kPass), 400, 1000, "请先完成人机验证");
  ExpectFail(Login(kPass, R"(,"geetest":null)"), 400, 1000, "请先完成人机验证");
  ExpectFail(Login(kPass, R"(,"geetest":{})"), 400, 1000, "人机验证未通过，请重试");
  EXPECT_TRUE(vendor_.requests().empty());
  ExpectFail(Login(kPass, R"(,"geetest":{"lot_number":"l","pass_token":"bad"})"), 400, 1000,
             "人机验证未通过，请重试");
  // The bad token and then the good one each reach the vendor: two requests. The second targets
  // /validate with the configured captcha_id.
  auto r = Login(kPass, R"(,"geetest":{"lot_number":"l","pass_token":"good","gen_time":"1"})");
  EXPECT_EQ(r.status, 200) << r.body;
  auto seen = vendor_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/validate?captcha_id=gt-id");
}

// With no captcha settings stored, the policy is disabled, of type image, with no scopes and an
// empty geetest_id.
TEST_P(AuthApi, CaptchaConfigByDefault) {
  auto r = Do("GET", "/api/v1/captcha/config");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(J(r.body).at("data"),
            J(R"({"enabled":false,"type":"image","scopes":{},"geetest_id":""})"));
}

FABLOR_BOTH_ENGINES(AuthApi);

// The limits as configured by default.
class AuthLimits : public AppTest {
 protected:
  // LoginPerMin is left at its default here, and cookies are marked Secure.
  void Configure(config::Config& cfg) override { cfg.Server.CookieSecure = true; }
};

// Requests that are refused still count against the limit. Five incomplete bodies use up the login
// allowance, so even a complete sixth request is answered 429.
TEST_P(AuthLimits, LoginAndPictureRoutesAreRateLimitedPerClient) {
  // Incomplete bodies are answered at once (no password hashing), so the six
  // requests fall in the same minute even on a slow, busy machine; they count
  // against the limit like any other.
  const std::string incomplete = R"({"username":"admin"})";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Do("POST", "/api/v1/admin/auth/login", incomplete, kJSON).status, 400) << i;
  const std::string body = R"({"username":"admin","password":"wrong"})";
  auto r = Do("POST", "/api/v1/admin/auth/login", body, kJSON);
  EXPECT_EQ(r.status, 429) << r.body;

  int ok = 0, limited = 0;
  // 40 image requests split into exactly 30 served and 10 limited. The config endpoint is outside
  // that limit.
  for (int i = 0; i < 40; ++i) {
    int s = Do("GET", "/api/v1/captcha/image").status;
    ok += s == 200;
    limited += s == 429;
  }
  EXPECT_EQ(ok, 30);
  EXPECT_EQ(limited, 10);
  EXPECT_EQ(Do("GET", "/api/v1/captcha/config").status, 200) << "the policy is not limited";
}

TEST_P(AuthLimits, SecureCookiesByConfiguration) {
  auto r = Do("POST", "/api/v1/admin/auth/login",
              R"({"username":"admin","password":"admin-pass-1"})", kJSON);
  ASSERT_EQ(r.status, 200) << r.body;
  auto cookies = setCookies(r);
  ASSERT_EQ(cookies.size(), 2u);
  // With CookieSecure set, each cookie carries "Secure" between HttpOnly and SameSite.
  for (const auto& c : cookies)
    EXPECT_NE(c.find("; HttpOnly; Secure; SameSite=Lax"), std::string::npos) << c;
}

FABLOR_BOTH_ENGINES(AuthLimits);
