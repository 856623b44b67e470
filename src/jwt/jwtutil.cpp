/*
 * Issues and checks HS256 JSON Web Tokens for admin access. GenerateAccess builds a payload with
 * subject, type "access", a fixed issuer and audience, expiry and a random id. It
 * base64url-encodes header and payload and appends SignHS256's HMAC-SHA256 of them under secret_.
 * Parse splits and decodes the three parts, requires alg HS256 and well-typed claims, and
 * recomputes and compares the signature before it checks time, issuer, audience or type. Both
 * methods read time through clock_, which the constructor sets to the system clock.
 */
#include "jwt/jwtutil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <array>
#include <cmath>

#include "core/json.h"
#include "core/random.h"

namespace fablor::jwtutil {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kIssuer = "fablor";
constexpr std::string_view kAudience = "fablor-admin";

// Unpadded base64url; refuses padding and characters outside the alphabet.
bool decodeB64URL(std::string_view in, std::string& out) {
  // Built once on first use. Bytes outside the 64-character alphabet map to -1, so '=' padding and
  // standard base64 '+' and '/' are rejected.
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = i;
    return t;
  }();
  // A length of 1 mod 4 leaves only 6 bits, too few for a byte. Lengths of 2 or 3 mod 4 yield 1 or
  // 2 bytes, and the leftover 4 or 2 bits are dropped without being checked for zero.
  if (in.size() % 4 == 1) return false;
  out.clear();
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    // Example "TQ": T=19 and Q=16 give acc=1232 with bits=12. bits drops to 4, and 1232>>4 = 77
    // emits 'M'. Bits shifted past the top of acc are never read again.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Every Parse failure shares this prefix, so callers see one error shape.
errs::Error invalid(std::string why) { return errs::Error("token is invalid: " + std::move(why)); }

// Reads an optional NumericDate claim; null counts as absent.
bool numericDate(const boost::json::object& o, const char* key, std::optional<double>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return true;
  const auto& v = it->value();
  if (v.is_int64()) out = static_cast<double>(v.get_int64());
  else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
  else if (v.is_double()) out = v.get_double();
  else return false;
  return true;
}

// present reports whether a string was read; out is left untouched when the key is absent or null.
bool optString(const boost::json::object& o, const char* key, std::string& out, bool& present) {
  present = false;
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return true;
  if (!it->value().is_string()) return false;
  out = std::string(it->value().get_string());
  present = true;
  return true;
}

}  // namespace

// Example: the single byte 'M' (77) becomes 77<<16. Its top two 6-bit groups emit "TQ" and nothing
// is padded, matching what decodeB64URL expects.
std::string Base64URL(std::string_view raw) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(raw[i]) << 16) |
                 (static_cast<unsigned char>(raw[i + 1]) << 8) |
                 static_cast<unsigned char>(raw[i + 2]);
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
    out.push_back(kB64[n & 63]);
  }
  size_t rest = raw.size() - i;
  if (rest == 1) {
    uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t n = (static_cast<unsigned char>(raw[i]) << 16) |
                 (static_cast<unsigned char>(raw[i + 1]) << 8);
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
  }
  return out;
}

// A SHA-256 MAC is 32 bytes: ten full 3-byte groups plus a 2-byte rest encode to 43 characters.
std::string SignHS256(std::string_view signing_input, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac,
       &len);
  return Base64URL(std::string_view(reinterpret_cast<char*>(mac), len));
}

// TTLs arrive in minutes and hours and are stored as seconds. Tests or callers could replace
// clock_ to control time.
Manager::Manager(std::string secret, int64_t access_ttl_min, int64_t refresh_ttl_h)
    : secret_(std::move(secret)),
      access_ttl_(std::chrono::seconds(access_ttl_min * 60)),
      refresh_ttl_(std::chrono::seconds(refresh_ttl_h * 3600)),
      clock_([] { return std::chrono::system_clock::now(); }) {}

std::unique_ptr<Manager> NewManager(std::string secret, int64_t access_ttl_min,
                                    int64_t refresh_ttl_h) {
  return std::make_unique<Manager>(std::move(secret), access_ttl_min, refresh_ttl_h);
}

// exp is now plus access_ttl_, truncated to whole seconds. A RandomHex failure is returned before
// any token is built.
errs::Result<std::string> Manager::GenerateAccess(uint64_t admin_id) const {
  using namespace std::chrono;
  auto now = clock_();
  int64_t iat = duration_cast<seconds>(now.time_since_epoch()).count();
  int64_t exp = duration_cast<seconds>((now + access_ttl_).time_since_epoch()).count();
  auto jti = RandomHex(16);
  if (!jti) return jti.error();
  boost::json::object p;
  p["sub"] = admin_id;
  p["typ"] = "access";
  p["iss"] = kIssuer;
  p["aud"] = boost::json::array{kAudience};
  p["exp"] = exp;
  p["iat"] = iat;
  p["jti"] = *jti;
  // The fixed header always says HS256, so Parse's algorithm check accepts what this method
  // produces.
  std::string input = Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URL(json::Write(p));
  std::string sig = SignHS256(input, secret_);
  return input + "." + sig;
}

// The token needs exactly two dots. An empty segment decodes to nothing, and an empty signature
// then fails the size comparison.
errs::Result<Claims> Manager::Parse(std::string_view token) const {
  size_t d1 = token.find('.');
  if (d1 == std::string_view::npos) return invalid("malformed");
  size_t d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return invalid("malformed");
  std::string_view h64 = token.substr(0, d1), p64 = token.substr(d1 + 1, d2 - d1 - 1),
                   s64 = token.substr(d2 + 1);
  std::string header_raw, payload_raw, sig_raw;
  if (!decodeB64URL(h64, header_raw) || !decodeB64URL(p64, payload_raw) ||
      !decodeB64URL(s64, sig_raw))
    return invalid("malformed");

  boost::system::error_code ec;
  auto header = boost::json::parse(header_raw, ec);
  if (ec || !header.is_object()) return invalid("malformed header");
  auto* alg = header.get_object().if_contains("alg");
  // Exactly HS256: another HMAC size under the same key is refused as well.
  if (!alg || !alg->is_string() || alg->get_string() != "HS256")
    return invalid("signing method not allowed");

  auto payload = boost::json::parse(payload_raw, ec);
  if (ec || !payload.is_object()) return invalid("malformed claims");
  const auto& o = payload.get_object();

  Claims c;
  bool present = false;
  // An absent or null sub leaves AdminID at its default. Negative integers and non-numbers are
  // rejected.
  if (auto* sub = o.if_contains("sub"); sub && !sub->is_null()) {
    if (sub->is_uint64()) c.AdminID = sub->get_uint64();
    else if (sub->is_int64() && sub->get_int64() >= 0)
      c.AdminID = static_cast<uint64_t>(sub->get_int64());
    else return invalid("malformed subject");
  }
  if (!optString(o, "typ", c.Type, present)) return invalid("malformed type");
  bool has_iss = false;
  if (!optString(o, "iss", c.Issuer, has_iss)) return invalid("malformed issuer");
  if (!optString(o, "jti", c.ID, present)) return invalid("malformed id");
  if (auto* aud = o.if_contains("aud"); aud && !aud->is_null()) {
    if (aud->is_string()) {
      c.Audience.emplace_back(aud->get_string());
    } else if (aud->is_array()) {
      for (auto& e : aud->get_array()) {
        if (!e.is_string()) return invalid("malformed audience");
        c.Audience.emplace_back(e.get_string());
      }
    } else {
      return invalid("malformed audience");
    }
  }
  std::optional<double> exp, nbf, iat;
  if (!numericDate(o, "exp", exp) || !numericDate(o, "nbf", nbf) || !numericDate(o, "iat", iat))
    return invalid("malformed time claim");

  // Signs the received header and payload text exactly as sent, up to the second dot. Decoding
  // this method's own output cannot fail.
  std::string expect = SignHS256(token.substr(0, d2), secret_);
  std::string expect_raw;
  decodeB64URL(expect, expect_raw);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. It needs equal lengths, hence the
  // size check first.
  if (sig_raw.size() != expect_raw.size() ||
      CRYPTO_memcmp(sig_raw.data(), expect_raw.data(), sig_raw.size()) != 0)
    return invalid("signature is invalid");

  using namespace std::chrono;
  double now = duration_cast<duration<double>>(clock_().time_since_epoch()).count();
  // Rejected when now equals exp or is later. A token without exp never expires here.
  if (exp && !(now < *exp)) return invalid("token is expired");
  if (nbf && now < *nbf) return invalid("token is not valid yet");
  // optString allows a missing iss, but the issuer is required here.
  if (!has_iss || c.Issuer != kIssuer) return invalid("invalid issuer");
  bool aud_ok = false;
  // One matching entry in the audience list is enough.
  for (auto& a : c.Audience) aud_ok = aud_ok || a == kAudience;
  if (!aud_ok) return invalid("invalid audience");
  // A missing typ leaves Type empty and is rejected.
  if (c.Type != "access") return invalid("invalid claims");

  // floor rounds down even for negatives: -0.5 becomes -1 rather than 0.
  auto whole = [](double d) { return static_cast<int64_t>(std::floor(d)); };
  if (exp) c.ExpiresAt = whole(*exp);
  if (nbf) c.NotBefore = whole(*nbf);
  if (iat) c.IssuedAt = whole(*iat);
  return c;
}

// An empty Error means success. The length is counted in bytes, not characters.
errs::Error ValidateSecret(std::string_view secret) {
  if (secret.size() < 32)
    return errs::Error("jwt.secret 长度不足（至少 32 字节），请设置为强随机字符串");
  return {};
}

errs::Result<std::string> RandomHex(size_t n) { return random::Hex(n); }

}  // namespace fablor::jwtutil
