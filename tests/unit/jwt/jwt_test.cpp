/*
 * Checks the JWT utilities from outside: tokens built by the manager are parsed back, and tokens
 * built by hand are refused or accepted claim by claim. The forge helper signs any header and
 * payload text with HS256, so most refusals come from the claims rather than the signature. A
 * manager's clock can be replaced with SetClock, which pins expiry to the exact second. The last
 * test covers the secret-length rule and the random hex helper.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>

#include "jwt/jwtutil.h"

using namespace fablor;
using namespace std::chrono;

namespace {

// 32 bytes, the shortest secret ValidateSecret accepts (31 is refused below).
const std::string kSecret = "0123456789abcdef0123456789abcdef";

// Builds a token by hand, so tests can sign claims the manager would never issue; with the default
// key the signature is valid and only the claims decide.
std::string forge(const std::string& header, const std::string& payload,
                  const std::string& key = kSecret) {
  // The signing input is the two encoded segments joined by a dot, and the signature is appended
  // as the third segment.
  std::string input = jwtutil::Base64URL(header) + "." + jwtutil::Base64URL(payload);
  return input + "." + jwtutil::SignHS256(input, key);
}

// Whole Unix seconds from the wall clock, for the managers here that keep their default clock.
int64_t nowSec() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

// sub is raw JSON text, so "1" gives a number and R"("1")" a string; extra goes in before the
// closing brace and must start with a comma.
std::string payload(const std::string& sub, const std::string& extra = "") {
  // exp lies 600 seconds ahead, so these claims are valid unless a case changes them.
  return R"({"sub":)" + sub + R"(,"typ":"access","iss":"fablor","aud":["fablor-admin"],"exp":)" +
         std::to_string(nowSec() + 600) + extra + "}";
}

// The issued header must encode to exactly this text, members in this order and without spaces
// (checked below).
const std::string kHS256 = R"({"alg":"HS256","typ":"JWT"})";

}  // namespace

TEST(Jwt, IssuedTokenRoundTripsWithExactShape) {
  // The TTLs are given as minutes for access and hours for refresh: 120 gives 7200 s and 168 gives
  // 604800 s.
  auto m = jwtutil::NewManager(kSecret, 120, 168);
  EXPECT_EQ(m->AccessTTL(), seconds(7200));
  EXPECT_EQ(m->RefreshTTL(), seconds(168 * 3600));
  auto tok = m->GenerateAccess(42);
  ASSERT_TRUE(tok);
  auto c = m->Parse(*tok);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AdminID, 42u);
  EXPECT_EQ(c->Type, "access");
  ASSERT_TRUE(c->ExpiresAt && c->IssuedAt);
  EXPECT_EQ(*c->ExpiresAt - *c->IssuedAt, 7200);
  EXPECT_EQ(c->ID.size(), 32u);
  EXPECT_FALSE(c->NotBefore);

  // Header and payload members in their fixed order.
  auto dot = tok->find('.');
  // The header segment comes before the first dot.
  EXPECT_EQ(tok->substr(0, dot), jwtutil::Base64URL(kHS256));
  auto dot2 = tok->find('.', dot + 1);
  std::string b64 = tok->substr(dot + 1, dot2 - dot - 1);
  // This prefix is 40 bytes of JSON, so its unpadded encoding is 54 characters, and its last
  // characters depend on the bytes that follow.
  auto expected_prefix = jwtutil::Base64URL(R"({"sub":42,"typ":"access","iss":"fablor",)");
  // Only the first 40 characters are compared: they encode the first 30 bytes in whole 3-byte
  // groups, which pins sub, then typ, then the iss key.
  EXPECT_EQ(b64.substr(0, 40), expected_prefix.substr(0, 40));
}

TEST(Jwt, ExpiryIsExactAtTheSecond) {
  // A one-minute access TTL, so exp is t0 + 60.
  auto m = jwtutil::NewManager(kSecret, 1, 1);
  auto t0 = system_clock::time_point(seconds(1'800'000'000));
  // The lambdas capture t0 by reference; it outlives every call because it lives until the end of
  // the test.
  m->SetClock([&] { return t0; });
  auto tok = m->GenerateAccess(1);
  ASSERT_TRUE(tok);
  // One second before exp the token is still valid.
  m->SetClock([&] { return t0 + seconds(59); });
  EXPECT_TRUE(m->Parse(*tok));
  m->SetClock([&] { return t0 + seconds(60); });
  // At exactly exp it is refused, so a token is valid only while now is before exp.
  EXPECT_FALSE(m->Parse(*tok));
}

TEST(Jwt, RefusesEveryBadToken) {
  auto m = jwtutil::NewManager(kSecret, 120, 168);
  // The current second as text; the expired case puts it into exp, and a good case puts it into
  // nbf.
  std::string now = std::to_string(nowSec());
  struct Case {
    const char* name;
    std::string token;
  };
  // Each case breaks one thing. In the refresh case payload is called twice, which is harmless
  // because the offset of "access" depends only on the sub text before it. The expired case sets
  // exp to now, and the padded case adds '=' after the header.
  std::vector<Case> bad = {
      {"refresh type", forge(kHS256, payload("1").replace(payload("1").find("access"), 6, "refresh"))},
      {"no type", forge(kHS256, R"({"sub":1,"iss":"fablor","aud":"fablor-admin"})")},
      {"HS512 header", forge(R"({"alg":"HS512","typ":"JWT"})", payload("1"))},
      {"HS384 header", forge(R"({"alg":"HS384"})", payload("1"))},
      {"none", jwtutil::Base64URL(R"({"alg":"none"})") + "." + jwtutil::Base64URL(payload("1")) + "."},
      {"wrong key", forge(kHS256, payload("1"), kSecret + "x")},
      {"issuer with blank", forge(kHS256, R"({"sub":1,"typ":"access","iss":"fablor ","aud":"fablor-admin"})")},
      {"no issuer", forge(kHS256, R"({"sub":1,"typ":"access","aud":"fablor-admin"})")},
      {"other audience", forge(kHS256, R"({"sub":1,"typ":"access","iss":"fablor","aud":["x"]})")},
      {"no audience", forge(kHS256, R"({"sub":1,"typ":"access","iss":"fablor"})")},
      {"string sub", forge(kHS256, payload(R"("1")"))},
      {"negative sub", forge(kHS256, payload("-1"))},
      {"fractional sub", forge(kHS256, payload("1.5"))},
      {"expired", forge(kHS256, R"({"sub":1,"typ":"access","iss":"fablor","aud":"fablor-admin","exp":)" + now + "}")},
      {"not yet valid", forge(kHS256, payload("1", R"(,"nbf":)" + std::to_string(nowSec() + 100)))},
      {"exp as text", forge(kHS256, R"({"sub":1,"typ":"access","iss":"fablor","aud":"fablor-admin","exp":"9999999999"})")},
      {"two segments", "abc.def"},
      {"four segments", "a.b.c.d"},
      {"empty", ""},
      {"garbage base64", "!!!.???.***"},
      {"payload not json", forge(kHS256, "not json")},
      {"padded", jwtutil::Base64URL(kHS256) + "=." + jwtutil::Base64URL(payload("1")) + ".x"},
  };
  // Parse reports failure as false; the case name says which one passed.
  for (auto& tc : bad) EXPECT_FALSE(m->Parse(tc.token)) << tc.name;

  // Accepted variants: audience as a single string, no exp, nbf in the past.
  std::vector<Case> good = {
      {"aud string", forge(kHS256, R"({"sub":5,"typ":"access","iss":"fablor","aud":"fablor-admin"})")},
      {"aud among others", forge(kHS256, R"({"sub":5,"typ":"access","iss":"fablor","aud":["a","fablor-admin"]})")},
      {"nbf past", forge(kHS256, payload("5", R"(,"nbf":)" + now))},
      {"float exp", forge(kHS256, R"({"sub":5,"typ":"access","iss":"fablor","aud":"fablor-admin","exp":)" + std::to_string(nowSec() + 100) + ".5}")},
  };
  // The accepted forms: aud as a string or as a list holding the expected audience, nbf equal to
  // now, no exp at all, and a fractional exp.
  for (auto& tc : good) {
    auto c = m->Parse(tc.token);
    EXPECT_TRUE(c) << tc.name;
    if (c) EXPECT_EQ(c->AdminID, 5u);
  }
}

TEST(Jwt, ValidateSecretAndRandomHex) {
  // ValidateSecret returns an error, true when the secret is refused.
  EXPECT_TRUE(jwtutil::ValidateSecret(std::string(31, 'a')));
  EXPECT_EQ(jwtutil::ValidateSecret(std::string(31, 'a')).Message(),
            "jwt.secret 长度不足（至少 32 字节），请设置为强随机字符串");
  // 32 single-byte characters reach the limit exactly.
  EXPECT_FALSE(jwtutil::ValidateSecret(std::string(32, 'a')));
  EXPECT_FALSE(jwtutil::ValidateSecret("一二三四五六七八九十十"));  // 11 characters, 33 bytes
  // Zero bytes give an empty string.
  EXPECT_EQ(*jwtutil::RandomHex(0), "");
  // Each random byte becomes two lowercase hex digits, so 32 bytes give 64 characters.
  auto h = *jwtutil::RandomHex(32);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 32 bytes are expected to differ.
  EXPECT_NE(h, *jwtutil::RandomHex(32));
}
