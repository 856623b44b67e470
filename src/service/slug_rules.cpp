/*
 * Checks a typed slug byte by byte and builds the matching 400 answer.
 */
#include "service/slug_rules.h"

namespace fablor::service {

bool PathSafeSlug(std::string_view s) {
  if (s == "." || s == "..") return false;
  // Bytes 0x80 and above pass, so non-ASCII letters are allowed.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '%' || c == '\\')
      return false;
  // No-break and ideographic spaces.
  return s.find("\xC2\xA0") == std::string_view::npos &&
         s.find("\xE3\x80\x80") == std::string_view::npos;
}

errs::AppError UnsafeSlug() {
  return errs::BadRequest("标识（slug）不能包含 /、?、#、%、\\、空白或控制字符");
}

}  // namespace fablor::service
