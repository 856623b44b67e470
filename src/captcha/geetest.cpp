/*
 * Asks a remote validation service whether a captcha answer is good, using one libcurl easy handle
 * per call. Validate signs the lot number with an HMAC-SHA256 keyed by the captcha key,
 * form-encodes the answer and posts it, and collect reads at most kMaxAnswer bytes of the reply
 * into a Sink. A JSON object whose string member result equals "success" in any letter case gives
 * true; every transport, parse or shape failure gives false. Libcurl's global setup runs once,
 * from the first client constructed.
 */
#include "captcha/geetest.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <memory>
#include <mutex>

namespace fablor::captcha {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CharDeleter {
  void operator()(char* p) const { curl_free(p); }
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A null from curl_easy_escape becomes an empty string, so that form field is sent empty and the
// request still goes out.
std::string escape(CURL* c, const std::string& s) {
  std::unique_ptr<char, CharDeleter> e(curl_easy_escape(c, s.data(), static_cast<int>(s.size())));
  return e ? std::string(e.get()) : std::string();
}

struct Sink {
  std::string body;
  size_t cap;
};

// Returning fewer bytes than offered makes libcurl abort with CURLE_WRITE_ERROR. With a cap of
// 65536, a body of 65000 and a chunk of 1000, room is 536: those bytes are kept and the body ends
// exactly at the cap.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  size_t room = sink->cap - sink->body.size();
  if (len > room) {
    // Keep what fits and stop the transfer: nothing past the cap is read.
    sink->body.append(data, room);
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// For SHA-256 len is 32, so the result has 64 hex characters, high nibble first.
std::string hmacSHA256Hex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0xF]);
  }
  return out;
}

GeetestClient::GeetestClient(std::string base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), timeout_(timeout) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  globalInit();
}

bool GeetestClient::Validate(const std::string& captcha_id, const std::string& captcha_key,
                             const GeetestAnswer& answer) const {
  // An answer without either of these is refused before any network call.
  if (answer.lot_number.empty() || answer.pass_token.empty()) return false;
  std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
  if (!c) return false;
  CURL* h = c.get();
  // The signature is hex, so it goes into the form without escaping.
  std::string sign = hmacSHA256Hex(captcha_key, answer.lot_number);
  std::string url = base_ + "/validate?captcha_id=" + escape(h, captcha_id);
  std::string form = "lot_number=" + escape(h, answer.lot_number) +
                     "&captcha_output=" + escape(h, answer.captcha_output) +
                     "&pass_token=" + escape(h, answer.pass_token) +
                     "&gen_time=" + escape(h, answer.gen_time) + "&sign_token=" + sign +
                     "&captcha_id=" + escape(h, captcha_id);
  Sink sink{{}, kMaxAnswer};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Libcurl keeps only the pointer given as POSTFIELDS, so form has to live until
  // curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  // A body cut at the cap is still judged on what was read.
  bool capped = rc == CURLE_WRITE_ERROR && sink.body.size() == kMaxAnswer;
  if (rc != CURLE_OK && !capped) return false;

  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(sink.body, ec);
  if (ec || !v.is_object()) return false;
  const auto* result = v.as_object().if_contains("result");
  if (!result || !result->is_string()) return false;
  return equalFold(result->as_string(), "success");
}

}  // namespace fablor::captcha
