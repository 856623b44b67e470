/*
 * Reads and writes the SQL value variant leniently and converts instants to and from their
 * fixed-width UTC text. Each reader visits the variant once and picks a conversion per
 * alternative, so text and blobs are parsed as numbers, numbers are printed as text and NULL or an
 * instant read as a number gives zero. SplitUTC and JoinUTC carry instants as calendar fields
 * through the C time functions, and TimeText and ParseTimeText build on them and on the shared RFC
 * 3339 parser.
 */
#include "db/value.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace fablor::db {

namespace {
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Parses the whole string as a number of type N; when the text does not start with a number, `n`
// keeps its zero value, so bad text reads as 0.
template <class N>
N parseNumber(const std::string& s) {
  N n{};
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}
}  // namespace

int64_t Value::Int() const {
  return std::visit(
      overloaded{[](std::monostate) -> int64_t { return 0; }, [](int64_t i) { return i; },
                 [](uint64_t u) { return static_cast<int64_t>(u); },
                 [](double d) { return static_cast<int64_t>(d); },
                 [](const std::string& s) { return parseNumber<int64_t>(s); },
                 [](const Blob& b) { return parseNumber<int64_t>(b.bytes); },
                 [](Time) -> int64_t { return 0; }},
      v_);
}

uint64_t Value::Uint() const {
  return std::visit(
      overloaded{[](std::monostate) -> uint64_t { return 0; },
                 [](int64_t i) { return static_cast<uint64_t>(i); }, [](uint64_t u) { return u; },
                 [](double d) { return static_cast<uint64_t>(d); },
                 [](const std::string& s) { return parseNumber<uint64_t>(s); },
                 [](const Blob& b) { return parseNumber<uint64_t>(b.bytes); },
                 [](Time) -> uint64_t { return 0; }},
      v_);
}

double Value::Double() const {
  return std::visit(
      overloaded{
          [](std::monostate) { return 0.0; }, [](int64_t i) { return static_cast<double>(i); },
          [](uint64_t u) { return static_cast<double>(u); }, [](double d) { return d; },
          [](const std::string& s) { return parseNumber<double>(s); },
          [](const Blob& b) { return parseNumber<double>(b.bytes); }, [](Time) { return 0.0; }},
      v_);
}

bool Value::Bool() const {
  // Only text gets its own rule; any other text, such as "yes", falls through to Int(), which
  // parses it as a number, so "2" is true and "yes" is false.
  if (auto* s = std::get_if<std::string>(&v_)) return *s == "1" || *s == "true" || *s == "TRUE";
  return Int() != 0;
}

std::string Value::Text() const {
  return std::visit(
      overloaded{[](std::monostate) { return std::string(); },
                 [](int64_t i) { return std::to_string(i); },
                 [](uint64_t u) { return std::to_string(u); },
                 [](double d) {
                   char buf[32];
                   // Seventeen significant digits are enough for any double to read back as the
                   // same value.
                   int n = std::snprintf(buf, sizeof buf, "%.17g", d);
                   return std::string(buf, n);
                 },
                 [](const std::string& s) { return s; }, [](const Blob& b) { return b.bytes; },
                 [](Time t) { return TimeText(t); }},
      v_);
}

std::optional<Time> Value::OptTime() const {
  if (auto* t = std::get_if<Time>(&v_)) return *t;
  if (auto* s = std::get_if<std::string>(&v_)) return ParseTimeText(*s);
  return std::nullopt;
}

// NULL, numbers and unparsable text all give the default instant.
Time Value::TimeValue() const { return OptTime().value_or(Time{}); }

std::optional<int64_t> Value::OptInt() const {
  if (IsNull()) return std::nullopt;
  return Int();
}

std::optional<uint64_t> Value::OptUint() const {
  if (IsNull()) return std::nullopt;
  return Uint();
}

int Rows::Column(std::string_view name) const {
  // Linear scan that returns the first column of that name.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

Time ToMillis(Time t) {
  using namespace std::chrono;
  // floor, not truncation, so instants before the epoch move to the earlier millisecond.
  return Time(floor<milliseconds>(t.time_since_epoch()));
}

UTCFields SplitUTC(Time t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t.time_since_epoch()).count();
  // Integer division rounds toward zero, so a negative count is corrected to keep micros in [0,
  // 1000000): -1.5 s gives secs -1 and micros -500000, which becomes secs -2 and micros 500000.
  long long secs = us / 1000000;
  long micros = static_cast<long>(us % 1000000);
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  // The fields are read in UTC, never in local time.
  gmtime_r(&tt, &tm);
  return UTCFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     micros};
}

Time JoinUTC(const UTCFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  using namespace std::chrono;
  // timegm reads the fields as UTC; the microseconds are added after it because struct tm holds
  // whole seconds only.
  return Time(duration_cast<Time::duration>(seconds(timegm(&tm)) + microseconds(f.micros)));
}

std::string TimeText(Time t) {
  UTCFields f = SplitUTC(t);
  char buf[40];
  // Zero padding keeps every instant from year 0 to 9999 at the same width, and the fraction is
  // the microseconds cut down to milliseconds.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", f.year, f.month,
                        f.day, f.hour, f.minute, f.second, f.micros / 1000);
  return std::string(buf, n);
}

std::optional<Time> ParseTimeText(std::string_view s) {
  std::string text(s);
  if (text.size() == 10) text += " 00:00:00";  // a bare date
  // An offset is recognised by its shape: "+08:00" or "-05:00" puts the sign six characters from
  // the end and a colon three from the end; "2026-12-15 04:51:07.123" matches neither, so it gets
  // a "Z".
  bool zoned = !text.empty() && (text.back() == 'Z' || text.back() == 'z' ||
                                 (text.size() > 6 &&
                                  (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                                  text[text.size() - 3] == ':'));
  if (!zoned) text += 'Z';  // our own text is UTC
  return timeutil::ParseRFC3339(text);
}

}  // namespace fablor::db
