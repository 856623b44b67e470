/*
 * Turns visitor addresses and identities into SHA-256 hex digests through OpenSSL, and screens
 * text that visitors submit. It trims the text, accepts only http(s) addresses with a usable host
 * or paths on this site, and cuts UTF-8 text at code-point boundaries. The helpers in the
 * anonymous namespace do the character tests; the exported functions combine them and return an
 * empty string for anything refused.
 */
#include "service/visitor.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace fablor::service {

namespace {

// Each digest byte becomes two hex characters, high nibble first; for SHA-256 len is 32, so the
// result is 64 characters.
std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  // EVP_Digest fails only when the library cannot allocate; there is no
  // sensible digest to fall back to.
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

// The codes from '\t' to '\r' are tab, line feed, vertical tab, form feed and carriage return.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are folded, so bytes above ASCII must match exactly.
bool iequalsASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A character a host (name, IPv4, bracketed IPv6, port) may hold; bytes
// above ASCII are allowed for international names.
bool hostChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kOther = "-._~%!$&'()*+,;=:[]";
  return kOther.find(static_cast<char>(c)) != std::string_view::npos;
}

// "scheme://[userinfo@]host[:port][/path][?query][#fragment]" with scheme
// http or https and a host that is not empty.
bool isWebAddress(std::string_view s) {
  if (hasControl(s)) return false;
  size_t colon = s.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = s.substr(0, colon);
  if (!iequalsASCII(scheme, "http") && !iequalsASCII(scheme, "https")) return false;
  std::string_view rest = s.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    // close == 1 means the empty pair "[]"; a bracketed host keeps its brackets, so it is never
    // empty after this.
    if (close == std::string_view::npos || close == 1) return false;
    host = host.substr(0, close + 1);
  } else if (size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (host.empty()) return false;
  // Every character of the authority, port included, must pass hostChar, not only the host part.
  for (unsigned char c : authority)
    if (!hostChar(c)) return false;
  return true;
}

}  // namespace

std::string ipHash(std::string_view ip) { return sha256Hex(ip); }

std::string VisitorKey(std::string_view ip, std::string_view user_agent,
                       std::string_view visitor_id) {
  // The "v|" and "i|" prefixes make the two kinds of input start with different bytes, so a
  // visitor id never hashes to the same key as an address and agent pair.
  if (!visitor_id.empty()) return sha256Hex("v|" + std::string(visitor_id));
  return sha256Hex("i|" + std::string(ip) + "|" + std::string(user_agent));
}

std::string sanitizeWebsite(std::string_view text) {
  std::string_view t = trim(text);
  return isWebAddress(t) ? std::string(t) : std::string();
}

std::string sanitizeImage(std::string_view text) {
  std::string_view t = trim(text);
  if (isWebAddress(t)) return std::string(t);
  // A path on this site; "//host" and "/\host" would leave it.
  if (t.size() > 1 && t[0] == '/' && t[1] != '/' && t[1] != '\\' && !hasControl(t))
    return std::string(t);
  return {};
}

std::string truncateChars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = s[i];
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4,
    // while a stray continuation or invalid byte counts as a one-byte character. For "hé" with
    // n=1, only 'h' is kept.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xe  ? 3
                 : (c >> 3) == 0x1e ? 4
                                    : 1;
    i += len;
    ++count;
  }
  // A lead byte near the end may claim more bytes than remain and push i past the size; the min
  // keeps the cut inside s.
  return std::string(s.substr(0, std::min(i, s.size())));
}

}  // namespace fablor::service
