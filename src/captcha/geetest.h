#pragma once
// The outside captcha vendor (Geetest, version 4): asks its validation
// service whether a visitor solved the widget.
#include <chrono>
#include <string>

namespace fablor::captcha {

// The members the vendor's widget hands the browser on success.
struct GeetestAnswer {
  std::string lot_number;
  std::string captcha_output;
  std::string pass_token;
  std::string gen_time;
};

class Geetest {
 public:
  virtual ~Geetest() = default;
  // True only when the vendor answers a JSON `result` of "success" (any
  // letter case). Unreachable, slow or odd answers are false.
  virtual bool Validate(const std::string& captcha_id, const std::string& captcha_key,
                        const GeetestAnswer& answer) const = 0;
};

// Over libcurl: POST <base>/validate?captcha_id=..., form-encoded, the whole
// exchange within `timeout`, at most 64 KiB of the answer read, no redirects.
class GeetestClient : public Geetest {
 public:
  static constexpr const char* kDefaultBase = "https://gcaptcha4.geetest.com";
  static constexpr size_t kMaxAnswer = 64 * 1024;

  explicit GeetestClient(std::string base,
                         std::chrono::milliseconds timeout = std::chrono::seconds(6));
  bool Validate(const std::string& captcha_id, const std::string& captcha_key,
                const GeetestAnswer& answer) const override;

 private:
  std::string base_;
  std::chrono::milliseconds timeout_;
};

// Lower-case hex HMAC-SHA256 of `message` under `key`.
std::string hmacSHA256Hex(const std::string& key, const std::string& message);

}  // namespace fablor::captcha
