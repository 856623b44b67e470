#pragma once
// Small Unicode helpers shared by the text units.
#include <unicode/umachine.h>

#include <string_view>

namespace fablor::text {

// Drops Unicode white space (no-break and ideographic spaces included) from
// both ends; invalid UTF-8 counts as text.
std::string_view trimUnicodeSpace(std::string_view s);

// True for a code point of the Han script.
bool isHan(UChar32 c);

}  // namespace fablor::text
