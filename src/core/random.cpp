/*
 * Wraps the kernel's getrandom call and formats its bytes as hexadecimal text or as version 4
 * UUIDs.
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace fablor::random {

errs::Error Bytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop repeats
  // until all n bytes are filled.
  while (n > 0) {
    ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errs::Error(std::string("random source: ") + std::strerror(errno));
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return {};
}

errs::Result<std::string> Hex(size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string raw(n, '\0');
  if (auto err = Bytes(raw.data(), n)) return err;
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    // High nibble first, so byte 0xAB becomes "ab".
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string UUIDv4() {
  unsigned char b[16];
  if (Bytes(b, sizeof b)) {
    // getrandom on Linux does not fail once the pool is initialised; fall
    // back to a clock-derived value rather than crash a request.
    auto t = static_cast<unsigned long long>(__builtin_ia32_rdtsc());
    std::memcpy(b, &t, 8);
    std::memcpy(b + 8, &t, 8);
  }
  return UUIDv4From(b);
}

std::string UUIDv4From(unsigned char (&b)[16]) {
  static const char kHex[] = "0123456789abcdef";
  // Forces the version nibble to 4 and the top two bits of byte 8 to 10; the caller's array is
  // changed in place.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace fablor::random
