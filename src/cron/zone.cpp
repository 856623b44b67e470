/*
 * Provides time zones as functions from a Unix second to a UTC offset, in three kinds: the
 * process's local zone through the C library, a fixed offset, or transitions read from a TZif
 * file. On top of OffsetAt, the base class converts between Unix seconds and civil fields using
 * day-count arithmetic on the proleptic Gregorian calendar. FromCivil normalises out-of-range
 * fields and settles the offset with one correction. LoadZone maps names to these zones and reads
 * files only below the zoneinfo root.
 */
#include "cron/zone.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace fablor::cron {

namespace {

class LocalZoneImpl : public Zone {
 public:
  // tm_gmtoff is the offset that localtime_r applied, in seconds, positive east of UTC.
  long OffsetAt(int64_t unix) const override {
    time_t t = static_cast<time_t>(unix);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
  }
};

class FixedZone : public Zone {
 public:
  explicit FixedZone(long off) : off_(off) {}
  long OffsetAt(int64_t) const override { return off_; }

 private:
  long off_;
};

// A zone from a TZif file: transition instants and the offset after each.
class TZifZone : public Zone {
 public:
  std::vector<int64_t> times;
  std::vector<long> offsets;  // offset in force from times[i]
  long initial = 0;           // before the first transition
  long OffsetAt(int64_t unix) const override {
    // Last transition at or before unix.
    size_t lo = 0, hi = times.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (times[mid] <= unix) lo = mid + 1;
      else hi = mid;
    }
    return lo == 0 ? initial : offsets[lo - 1];
  }
};

// Reads n bytes big-endian. Four-byte values are sign-extended through int32, so negative times
// and offsets keep their sign.
int64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

errs::Result<std::shared_ptr<const Zone>> parseTZif(const std::string& data) {
  auto bad = errs::Error("malformed time zone file");
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  // A TZif header is 44 bytes: the magic at byte 0, the version at byte 4, then six big-endian
  // 32-bit counts starting at byte 20.
  auto header = [&](size_t off, int64_t c[6]) {
    if (off + 44 > n || data.compare(off, 4, "TZif") != 0) return false;
    for (int i = 0; i < 6; ++i) c[i] = be(d + off + 20 + 4 * i, 4);
    return true;
  };
  int64_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  if (!header(0, c)) return bad;
  char version = data[4];
  size_t off = 44;
  int tsize = 4;
  if (version >= '2') {
    // Skip the 32-bit block; use the 64-bit one that follows.
    size_t v1 = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    off = 44 + v1;
    if (!header(off, c)) return bad;
    off += 44;
    tsize = 8;
  }
  int64_t timecnt = c[3], typecnt = c[4];
  // Checks that the transition times, their type indices and the type records all lie inside the
  // data before any of them is read.
  if (typecnt <= 0 || off + timecnt * (tsize + 1) + typecnt * 6 > n) return bad;
  auto z = std::make_shared<TZifZone>();
  std::vector<long> type_off(static_cast<size_t>(typecnt));
  // Type records follow the times and the one-byte indices, and each record starts with a 4-byte
  // offset.
  const unsigned char* tp = d + off + timecnt * tsize + timecnt;
  for (int64_t i = 0; i < typecnt; ++i) type_off[i] = static_cast<long>(be(tp + 6 * i, 4));
  for (int64_t i = 0; i < timecnt; ++i) {
    z->times.push_back(be(d + off + i * tsize, tsize));
    size_t idx = d[off + timecnt * tsize + i];
    if (idx >= type_off.size()) return bad;
    z->offsets.push_back(type_off[idx]);
  }
  // Before the first transition, the offset of the first type record applies.
  z->initial = type_off[0];
  return std::shared_ptr<const Zone>(z);
}

// Days since 1970-01-01 of a proleptic Gregorian date (any month/day range).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Normalise the month first.
  y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
  // Together with the year carry above, month 13 becomes January of the next year and month 0
  // becomes December of the previous year. Extra days carry through the final (d - 1).
  m = ((m - 1) % 12 + 12) % 12 + 1;
  // Years are counted from March, so the leap day ends a year. 400-year eras of 146097 days keep
  // the year of era non-negative even before year 0. Example: daysFromCivil(1970, 1, 1) is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

// The inverse of daysFromCivil: 0 gives 1970-01-01, and -1 gives 1969-12-31.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Division rounded toward negative infinity: floorDiv(-1, 86400) is -1, so one second before the
// epoch is day -1 at 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Civil Zone::ToCivil(int64_t unix) const {
  int64_t local = unix + OffsetAt(unix);
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  // days % 7 can be negative; adding 11 keeps the sum positive, and day 0 gives 4.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

int64_t Zone::FromCivil(int year, int month, int day, int hour, int minute, int second) const {
  int64_t local = daysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 +
                  int64_t{minute} * 60 + second;
  // Guess with the offset at the local reading, then correct once.
  long off = OffsetAt(local);
  int64_t utc = local - off;
  long off2 = OffsetAt(utc);
  // When the first guess lands on the other side of a transition from the local reading, the
  // offset in force at that guess is used instead.
  if (off2 != off) utc = local - off2;
  return utc;
}

std::shared_ptr<const Zone> LocalZone() {
  // One shared instance per process, created on the first call.
  static auto z = std::make_shared<const LocalZoneImpl>();
  return z;
}

std::shared_ptr<const Zone> UTCZone() {
  static auto z = std::make_shared<const FixedZone>(0);
  return z;
}

errs::Result<std::shared_ptr<const Zone>> LoadZone(const std::string& name) {
  if (name.empty() || name == "UTC") return UTCZone();
  if (name == "Local") return LocalZone();
  // Names are paths below the zoneinfo root: refuse anything that walks out of it.
  if (name.front() == '/' || name.find("..") != std::string::npos)
    return errs::Error("unknown time zone " + name);
  const char* root = std::getenv("ZONEINFO");
  // An empty ZONEINFO counts as unset.
  std::string path = std::string(root && *root ? root : "/usr/share/zoneinfo") + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return errs::Error("unknown time zone " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  auto z = parseTZif(ss.str());
  // A missing file and a file that fails to parse give the same message.
  if (!z) return errs::Error("unknown time zone " + name);
  return z;
}

}  // namespace fablor::cron
