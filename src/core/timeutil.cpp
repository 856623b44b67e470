/*
 * Formats instants as RFC 3339 text in the server's local zone, and parses such text back with any
 * offset. Formatting splits an instant into three parts: local calendar fields, a non-negative
 * nanosecond remainder and the zone offset. It then prints the date and time, an optional
 * fraction, and "Z" or a "+hh:mm" suffix. Parsing checks a fixed-position layout and calendar
 * ranges, and reads a fraction of any length but keeps nine digits. It then applies the offset and
 * refuses results that a 64-bit nanosecond count cannot hold.
 */
#include "core/timeutil.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

namespace fablor::timeutil {

namespace {
struct Parts {
  std::tm tm{};
  long nanos = 0;
  long offset = 0;
};

Parts split(Time t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long nanos = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so before the epoch the remainder is negative. Borrowing a
  // second keeps nanos in 0..999999999: -1.5 s becomes secs -2 and nanos 500000000.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  Parts p;
  time_t tt = static_cast<time_t>(secs);
  localtime_r(&tt, &p.tm);
  p.nanos = nanos;
  p.offset = p.tm.tm_gmtoff;
  return p;
}

std::string format(Time t, int digits, bool trim) {
  Parts p = split(t);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900,
                        p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  std::string s(buf, n);
  if (digits > 0) {
    char frac[16];
    // The fraction is always nine zero-padded digits, so taking the first `digits` truncates
    // rather than rounds: 123456789 ns with three digits gives "123".
    std::snprintf(frac, sizeof frac, "%09ld", p.nanos);
    std::string f(frac, digits);
    if (trim) {
      while (!f.empty() && f.back() == '0') f.pop_back();
    }
    if (!f.empty()) s += "." + f;
  }
  if (p.offset == 0) {
    s += "Z";
  } else {
    long off = p.offset;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // Any seconds in an offset that is not a whole minute do not appear in the text.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    s += buf;
  }
  return s;
}
}  // namespace

std::string RFC3339Nano(Time t) { return format(t, 9, true); }
std::string RFC3339Milli(Time t) { return format(t, 3, false); }
std::string RFC3339(Time t) { return format(t, 0, false); }

long LocalOffset(Time t) { return split(t).offset; }

namespace {
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

std::optional<Time> ParseRFC3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int Y, M, D, h, m, sec;
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' ||
      !num(8, 2, D) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) ||
      s[13] != ':' || !num(14, 2, m) || s[16] != ':' || !num(17, 2, sec))
    return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > daysIn(Y, M) || h > 23 || m > 59 || sec > 60)
    return std::nullopt;
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but ignored, so precision finer than a nanosecond is
      // truncated, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return std::nullopt;
    while (digits < 9) nanos *= 10, ++digits;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // "-05:30" gives -(5*3600 + 30*60) = -19800. Subtracting that from the UTC reading of the
    // local fields adds five and a half hours.
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, and a leap second 60 rolls into the next minute.
  time_t secs = timegm(&tm) - offset;
  // A Time counts nanoseconds in 64 bits (years 1678 to 2261); anything
  // outside would wrap around to an unrelated date.
  constexpr time_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (secs < -kMaxSeconds || secs > kMaxSeconds) return std::nullopt;
  return Time(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                          std::chrono::nanoseconds(nanos)));
}

}  // namespace fablor::timeutil
