#pragma once
// Issues picture captchas and checks answers against a `Store`.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "captcha/image.h"
#include "captcha/store.h"
#include "core/errs.h"

namespace fablor::captcha {

struct Issued {
  std::string token;  // 32 lower-case hex characters
  std::string image;  // "data:image/png;base64,..."
};

class Issuer {
 public:
  // Start-up uses a lifetime of five minutes.
  Issuer(Store& store, std::chrono::seconds ttl, Clock clock = timeutil::Clock::now,
         std::shared_ptr<RandomSource> rnd = std::make_shared<OSRandom>());

  // Draws a code of n characters and stores it; nothing is stored when the
  // picture cannot be encoded.
  errs::Result<Issued> Issue(int n);
  // One try per token: a non-empty answer consumes the entry, right or
  // wrong. Blanks around either side and letter case do not matter.
  bool Verify(const std::string& token, std::string_view answer);

 private:
  Store& store_;
  std::chrono::seconds ttl_;
  Clock clock_;
  std::shared_ptr<RandomSource> rnd_;
};

// 16 random bytes as lower-case hex.
std::string randomToken();

}  // namespace fablor::captcha
