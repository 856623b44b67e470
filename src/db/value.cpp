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

template <class N>
N parseNumber(const std::string& s) {
  N n{};
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}
}  // namespace

int64_t Value::Int() const {
  return std::visit(overloaded{[](std::monostate) -> int64_t { return 0; },
                               [](int64_t i) { return i; },
                               [](uint64_t u) { return static_cast<int64_t>(u); },
                               [](double d) { return static_cast<int64_t>(d); },
                               [](const std::string& s) { return parseNumber<int64_t>(s); },
                               [](const Blob& b) { return parseNumber<int64_t>(b.bytes); },
                               [](Time) -> int64_t { return 0; }},
                    v_);
}

uint64_t Value::Uint() const {
  return std::visit(overloaded{[](std::monostate) -> uint64_t { return 0; },
                               [](int64_t i) { return static_cast<uint64_t>(i); },
                               [](uint64_t u) { return u; },
                               [](double d) { return static_cast<uint64_t>(d); },
                               [](const std::string& s) { return parseNumber<uint64_t>(s); },
                               [](const Blob& b) { return parseNumber<uint64_t>(b.bytes); },
                               [](Time) -> uint64_t { return 0; }},
                    v_);
}

double Value::Double() const {
  return std::visit(overloaded{[](std::monostate) { return 0.0; },
                               [](int64_t i) { return static_cast<double>(i); },
                               [](uint64_t u) { return static_cast<double>(u); },
                               [](double d) { return d; },
                               [](const std::string& s) { return parseNumber<double>(s); },
                               [](const Blob& b) { return parseNumber<double>(b.bytes); },
                               [](Time) { return 0.0; }},
                    v_);
}

bool Value::Bool() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s == "1" || *s == "true" || *s == "TRUE";
  return Int() != 0;
}

std::string Value::Text() const {
  return std::visit(overloaded{[](std::monostate) { return std::string(); },
                               [](int64_t i) { return std::to_string(i); },
                               [](uint64_t u) { return std::to_string(u); },
                               [](double d) {
                                 char buf[32];
                                 int n = std::snprintf(buf, sizeof buf, "%.17g", d);
                                 return std::string(buf, n);
                               },
                               [](const std::string& s) { return s; },
                               [](const Blob& b) { return b.bytes; },
                               [](Time t) { return TimeText(t); }},
                    v_);
}

std::optional<Time> Value::OptTime() const {
  if (auto* t = std::get_if<Time>(&v_)) return *t;
  if (auto* s = std::get_if<std::string>(&v_)) return ParseTimeText(*s);
  return std::nullopt;
}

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
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

Time ToMillis(Time t) {
  using namespace std::chrono;
  return Time(floor<milliseconds>(t.time_since_epoch()));
}

std::string TimeText(Time t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000;
  int frac = static_cast<int>(ms % 1000);
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return std::string(buf, n);
}

std::optional<Time> ParseTimeText(std::string_view s) {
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
  int Y, M, D, h = 0, m = 0, sec = 0;
  if (!num(0, 4, Y) || s.size() < 10 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' ||
      !num(8, 2, D))
    return std::nullopt;
  size_t pos = 10;
  long long nanos = 0;
  long offset = 0;
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T' && s[pos] != 't') || !num(pos + 1, 2, h) ||
        s.size() < pos + 9 || s[pos + 3] != ':' || !num(pos + 4, 2, m) || s[pos + 6] != ':' ||
        !num(pos + 7, 2, sec))
      return std::nullopt;
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int digits = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (digits < 9) {
          nanos = nanos * 10 + (s[pos] - '0');
          ++digits;
        }
        ++pos;
      }
      if (digits == 0) return std::nullopt;
      for (; digits < 9; ++digits) nanos *= 10;
    }
    if (pos < s.size()) {
      char c = s[pos];
      if (c == 'Z' || c == 'z') {
        ++pos;
      } else if (c == '+' || c == '-') {
        int oh, om;
        if (!num(pos + 1, 2, oh) || s.size() < pos + 6 || s[pos + 3] != ':' ||
            !num(pos + 4, 2, om))
          return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (c == '-' ? -1 : 1);
        pos += 6;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  time_t secs = timegm(&tm);
  using namespace std::chrono;
  return Time(duration_cast<Time::duration>(seconds(secs - offset) + nanoseconds(nanos)));
}

}  // namespace fablor::db
