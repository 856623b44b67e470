#pragma once
// Small text helpers every layer uses on outside input.
#include <cstdint>
#include <string>
#include <string_view>

namespace fablor::strings {

// The value of a hexadecimal digit, or -1.
int HexValue(char c);

// Percent-decoding; `plus_is_space` for query strings and form bodies. A "%"
// not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view s, bool plus_is_space);

// A decimal unsigned id; anything else (signs, blanks, overflow) is 0.
uint64_t ParseID(std::string_view s);

// Text with every invalid UTF-8 sequence replaced by U+FFFD, so that what a
// client typed can always be bound and compared on either engine.
std::string ValidUTF8(std::string_view s);

}  // namespace fablor::strings
