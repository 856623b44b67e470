#include "http/client_ip.h"

#include "core/log.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace fablor::http {

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<IPBytes> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  IPBytes out{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

static bool isV4(std::string_view text) { return text.find(':') == std::string_view::npos; }

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  // The list ends at an entry that is neither an address nor a block; the
  // owner is told which, since behind a proxy every visitor would otherwise
  // share the proxy's address without a word.
  auto refuse = [&](size_t index) {
    log::Warn("trusted proxy entry not understood",
              {{"entry", entries[index]},
               {"ignored_entries", static_cast<int64_t>(entries.size() - index)}});
  };
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& e = entries[index];
    std::string_view s = e;
    size_t slash = s.find('/');
    std::optional<IPBytes> ip = ParseIP(s.substr(0, slash));
    if (!ip) {
      refuse(index);
      break;
    }
    int max_bits = isV4(s.substr(0, slash)) ? 32 : 128;
    int bits = max_bits;
    if (slash != std::string_view::npos) {
      std::string_view num = s.substr(slash + 1);
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), bits);
      if (num.empty() || ec != std::errc() || p != num.data() + num.size() || bits < 0 ||
          bits > max_bits) {
        refuse(index);
        break;
      }
    }
    int prefix = bits + (128 - max_bits);
    // Keep the network part only so Contains compares like with like.
    for (int i = 0; i < 16; ++i) {
      int keep = prefix - i * 8;
      if (keep >= 8) continue;
      (*ip)[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
    }
    nets_.push_back(Net{*ip, prefix});
  }
}

bool TrustedProxies::Contains(const IPBytes& ip) const {
  for (const auto& n : nets_) {
    bool match = true;
    for (int i = 0; i < 16 && match; ++i) {
      int keep = n.prefix - i * 8;
      if (keep <= 0) break;
      uint8_t mask = keep >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - keep));
      match = (ip[i] & mask) == n.addr[i];
    }
    if (match) return true;
  }
  return false;
}

// Walks the comma-separated list from the right, skipping trusted proxies; the
// first untrusted address (or the left-most entry) is the client. An entry that
// is not an address makes the header unusable.
std::optional<std::string> TrustedProxies::fromHeader(std::string_view value) const {
  if (value.empty()) return std::nullopt;
  std::vector<std::string_view> items;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (size_t i = items.size(); i-- > 0;) {
    std::string_view item = trimSpace(items[i]);
    std::optional<IPBytes> ip = ParseIP(item);
    if (!ip) return std::nullopt;
    if (i == 0 || !Contains(*ip)) return std::string(item);
  }
  return std::nullopt;
}

std::string TrustedProxies::ClientIP(const Request& req) const {
  if (!nets_.empty()) {
    std::optional<IPBytes> peer = ParseIP(req.peer_ip);
    if (peer && Contains(*peer)) {
      for (std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
        if (auto ip = fromHeader(req.headers.Get(name))) return *ip;
      }
    }
  }
  return req.peer_ip;
}

}  // namespace fablor::http
