/*
 * Small text helpers for URL decoding, numeric identifiers and UTF-8 repair.
 */
#include "core/strings.h"

#include <charconv>

#include "core/utf8.h"

namespace fablor::strings {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape needs two more characters, so a lone or malformed '%' such as "%zz" is copied
    // literally.
    if (c == '%' && i + 2 < s.size()) {
      int h = HexValue(s[i + 1]), l = HexValue(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    // Only a literal '+' turns into a space, while "%2B" decodes to '+' above and skips this step.
    if (c == '+' && plus_is_space) c = ' ';
    out.push_back(c);
  }
  return out;
}

uint64_t ParseID(std::string_view s) {
  // Signs and leading spaces are rejected here, and empty input, overflow or trailing characters
  // also give 0, so 0 means both invalid and the value zero.
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = utf8::Decode(s, i, cp);
    // Each byte that starts no valid sequence is replaced by U+FFFD and skipped alone, as
    // WriteString does.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace fablor::strings
