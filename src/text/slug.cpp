/*
 * Turns free text into a URL slug and builds time-stamped fall-back slugs. Make trims Unicode
 * space, lower-cases the text fully through ICU, and keeps only a-z, ASCII digits and Han
 * characters. Runs of separators collapse into single inner hyphens, and the result is cut to 120
 * code points. Each FallbackSlugs method reads the injected clock once, so all digits in one slug
 * come from the same instant.
 */
#include "text/slug.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <vector>

#include "text/unicode.h"

namespace fablor::text {
namespace {

constexpr size_t kMaxSlugCodePoints = 120;

// Full Unicode lower-casing (root locale), as code points; invalid UTF-8
// becomes U+FFFD, which the slug rules drop.
std::vector<UChar32> lowerCodePoints(std::string_view s) {
  std::vector<UChar> u16;
  // Each UTF-8 byte yields at most one UTF-16 unit, so this reserve is enough and the loop never
  // reallocates.
  u16.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    // A malformed sequence still advances i and yields U+FFFD rather than a negative value, so
    // U16_APPEND_UNSAFE always gets a valid code point.
    U8_NEXT_OR_FFFD(s.data(), i, s.size(), c);
    UChar buf[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(buf, n, c);
    u16.insert(u16.end(), buf, buf + n);
  }
  // Full lower-casing can lengthen text, so three units per input unit is a first guess. On
  // overflow ICU returns the needed length, and the buffer is regrown and the call repeated.
  std::vector<UChar> lower(u16.size() * 3 + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), u16.data(),
                             static_cast<int32_t>(u16.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(len + 1);
    err = U_ZERO_ERROR;
    len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), u16.data(),
                       static_cast<int32_t>(u16.size()), "", &err);
  }
  std::vector<UChar32> out;
  // Any other ICU failure gives no code points, so Make returns the fallback.
  if (U_FAILURE(err)) return out;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, len, c);
    out.push_back(c);
  }
  return out;
}

void appendUtf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, n);
}

std::string twoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string dateTimeDigits(const std::tm& t) {
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the result is fourteen digits
  // for any four-digit year.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string timeDigits(const std::tm& t) {
  return twoDigits(t.tm_hour) + twoDigits(t.tm_min) + twoDigits(t.tm_sec);
}

}  // namespace

std::string Make(std::string_view text, std::string_view fallback) {
  std::vector<UChar32> lower = lowerCodePoints(trimUnicodeSpace(text));
  // Keep Han, decimal digits and a-z; separators become "-"; drop the rest.
  std::vector<UChar32> kept;
  kept.reserve(lower.size());
  for (UChar32 c : lower) {
    // Decimal digits of every script are kept here, but the pass below treats non-ASCII ones as
    // separators.
    if ((c >= 'a' && c <= 'z') || u_charType(c) == U_DECIMAL_DIGIT_NUMBER || isHan(c)) {
      kept.push_back(c);
    } else if (c == ' ' || c == '-' || c == '_' || c == '/') {
      kept.push_back('-');
    }
  }
  // Every run outside [a-z0-9] and Han (hyphens, non-ASCII digits) becomes
  // one hyphen; hyphens at the ends go.
  std::vector<UChar32> slug;
  slug.reserve(kept.size());
  bool pending_hyphen = false;
  for (UChar32 c : kept) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c != '-' && isHan(c));
    if (!plain) {
      pending_hyphen = true;
      continue;
    }
    // A hyphen is written only just before a kept character and only after something already
    // written, so runs collapse and leading or trailing ones vanish; "--Hello,  World!__" gives
    // "hello-world".
    if (pending_hyphen && !slug.empty()) slug.push_back('-');
    pending_hyphen = false;
    slug.push_back(c);
  }
  if (slug.empty()) return std::string(fallback);
  // The limit counts code points, not bytes; a Han character takes three or more UTF-8 bytes.
  if (slug.size() > kMaxSlugCodePoints) slug.resize(kMaxSlugCodePoints);
  std::string out;
  out.reserve(slug.size() * 3);
  for (UChar32 c : slug) appendUtf8(out, c);
  return out;
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills the caller's struct instead of a shared static one, so concurrent calls do
  // not interfere.
  localtime_r(&now, &t);
  return t;
}

std::string FallbackSlugs::Post() const { return "post-" + dateTimeDigits(clock_()); }
std::string FallbackSlugs::Page() const { return "page-" + dateTimeDigits(clock_()); }
std::string FallbackSlugs::Category() const { return "cat-" + timeDigits(clock_()); }
std::string FallbackSlugs::Tag() const { return "tag-" + timeDigits(clock_()); }
std::string FallbackSlugs::Series() const { return "series-" + timeDigits(clock_()); }

std::string FallbackSlugs::TakenTagSuffix() const {
  std::tm t = clock_();
  // Only minutes and seconds are used: 09:05:07 gives "-0507".
  return "-" + twoDigits(t.tm_min) + twoDigits(t.tm_sec);
}

}  // namespace fablor::text
