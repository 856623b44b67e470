/*
 * Trims Unicode white space from both ends of a UTF-8 view, decoding one code point at a time, and
 * asks ICU's script property whether a code point is Han.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace fablor::text {

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    size_t i = 0;
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    // U8_NEXT yields a negative value for malformed bytes, which ends trimming so those bytes
    // stay.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    s.remove_suffix(s.size() - i);
  }
  return s;
}

bool isHan(UChar32 c) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(c, &err) == USCRIPT_HAN && U_SUCCESS(err);
}

}  // namespace fablor::text
