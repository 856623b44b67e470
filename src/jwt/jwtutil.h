#pragma once
// Access tokens: compact JWTs signed with HMAC-SHA-256 under one secret.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errs.h"

namespace fablor::jwtutil {

struct Claims {
  uint64_t AdminID = 0;  // "sub", a JSON number
  std::string Type;      // "typ"
  std::string Issuer;    // "iss"
  std::vector<std::string> Audience;  // "aud"
  std::optional<int64_t> ExpiresAt;   // "exp", seconds since the epoch
  std::optional<int64_t> NotBefore;   // "nbf"
  std::optional<int64_t> IssuedAt;    // "iat"
  std::string ID;                     // "jti"
};

class Manager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Access lifetime in minutes, refresh lifetime in hours.
  Manager(std::string secret, int64_t access_ttl_min, int64_t refresh_ttl_h);
  std::chrono::seconds AccessTTL() const { return access_ttl_; }
  std::chrono::seconds RefreshTTL() const { return refresh_ttl_; }

  errs::Result<std::string> GenerateAccess(uint64_t admin_id) const;
  errs::Result<Claims> Parse(std::string_view token) const;

  // Tests move time.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  std::string secret_;
  std::chrono::seconds access_ttl_;
  std::chrono::seconds refresh_ttl_;
  Clock clock_;
};

std::unique_ptr<Manager> NewManager(std::string secret, int64_t access_ttl_min,
                                    int64_t refresh_ttl_h);

// The start-up rule: at least 32 bytes.
errs::Error ValidateSecret(std::string_view secret);
// n random bytes as 2n lower-case hexadecimal characters.
errs::Result<std::string> RandomHex(size_t n);

// Signs header.payload with HS256 (exposed so tests can forge tokens).
std::string SignHS256(std::string_view signing_input, std::string_view key);
std::string Base64URL(std::string_view raw);

}  // namespace fablor::jwtutil
