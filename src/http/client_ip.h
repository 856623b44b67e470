#pragma once
// Which peers may speak for the client (X-Forwarded-For / X-Real-IP), and the
// client address that follows from it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace fablor::http {

// An address normalised to 16 bytes (IPv4 as ::ffff:a.b.c.d).
using IPBytes = std::array<uint8_t, 16>;
std::optional<IPBytes> ParseIP(std::string_view text);

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Each entry is an address or a CIDR block; the first entry that is neither
  // ends the list (it and everything after it are ignored).
  explicit TrustedProxies(const std::vector<std::string>& entries);
  bool Empty() const { return nets_.empty(); }
  bool Contains(const IPBytes& ip) const;
  // The client address of the request: the peer's address unless the peer is
  // trusted and a forwarding header names someone else.
  std::string ClientIP(const Request& req) const;

 private:
  struct Net {
    IPBytes addr;
    int prefix;  // bits, on the 16-byte form
  };
  std::optional<std::string> fromHeader(std::string_view value) const;
  std::vector<Net> nets_;
};

}  // namespace fablor::http
