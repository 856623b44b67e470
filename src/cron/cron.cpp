/*
 * Turns cron specifications into schedules and runs jobs on them from one background thread. Each
 * of the five fields becomes a bit set of allowed values, with a high flag bit recording "*" or
 * "?". To find the next run, a schedule walks forward through a zone's civil fields, jumping by
 * month, day, hour and minute until all of them match. "@every" schedules just add a whole-second
 * delay. Cron keeps its entries under one mutex: AddFunc and Start compute each entry's next time,
 * and the loop thread sleeps until the soonest one. The loop then starts the due jobs on detached
 * threads and reschedules them from the current time.
 */
#include "cron/cron.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

namespace fablor::cron {

namespace {

using namespace std::chrono;

// Bit 63 lies beyond every field's maximum of 59, so it never collides with a value bit.
// dayMatches reads it to choose between AND and OR.
constexpr uint64_t kStar = uint64_t{1} << 63;  // the field was "*" or "?"

// The inclusive value range of a field, and an optional table of lower-case names accepted in
// place of numbers.
struct Bounds {
  int min, max;
  const std::map<std::string, int>* names;
};

const std::map<std::string, int> kMonths = {{"jan", 1}, {"feb", 2}, {"mar", 3},  {"apr", 4},
                                            {"may", 5}, {"jun", 6}, {"jul", 7},  {"aug", 8},
                                            {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
const std::map<std::string, int> kDays = {{"sun", 0}, {"mon", 1}, {"tue", 2}, {"wed", 3},
                                          {"thu", 4}, {"fri", 5}, {"sat", 6}};

const Bounds kMinute{0, 59, nullptr}, kHour{0, 23, nullptr}, kDom{1, 31, nullptr},
    kMonth{1, 12, &kMonths}, kDow{0, 6, &kDays};

// Unlike getline alone, this keeps a trailing empty piece and returns one empty piece for empty
// input. So "1," or "" reach parseInt and fail instead of being silently dropped.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  if (s.empty()) out.emplace_back();
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// from_chars must consume the whole string, so "5x" and "" fail. A leading '-' parses and is then
// refused.
errs::Result<int> parseInt(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    return errs::Error("failed to parse int from " + s);
  if (v < 0) return errs::Error("negative number (" + s + ") not allowed: " + s);
  return v;
}

// Names are matched case-insensitively ("JAN", "Mon"); anything else must be a decimal number.
errs::Result<int> parseValue(const std::string& s, const Bounds& b) {
  if (b.names) {
    auto it = b.names->find(lower(s));
    if (it != b.names->end()) return it->second;
  }
  return parseInt(s);
}

// Example: minute "10-30/10" sets bits 10, 20 and 30. A single value with a step, such as hour
// "5/6", runs on to the maximum: 5, 11, 17, 23.
errs::Result<uint64_t> parseRange(const std::string& expr, const Bounds& b) {
  auto range_step = split(expr, '/');
  auto low_high = split(range_step[0], '-');
  bool single = low_high.size() == 1;
  int start, end;
  uint64_t extra = 0;
  if (low_high[0] == "*" || low_high[0] == "?") {
    start = b.min;
    end = b.max;
    extra = kStar;
  } else {
    auto v = parseValue(low_high[0], b);
    if (!v) return v.error();
    start = *v;
    if (low_high.size() == 1) {
      end = start;
    } else if (low_high.size() == 2) {
      auto e = parseValue(low_high[1], b);
      if (!e) return e.error();
      end = *e;
    } else {
      return errs::Error("too many hyphens: " + expr);
    }
  }
  int step = 1;
  if (range_step.size() == 2) {
    auto s = parseInt(range_step[1]);
    if (!s) return s.error();
    step = *s;
    if (single) end = b.max;  // "5/10" means 5-max/10
    if (step > 1) extra = 0;
  } else if (range_step.size() > 2) {
    return errs::Error("too many slashes: " + expr);
  }
  if (start < b.min)
    return errs::Error("beginning of range (" + std::to_string(start) + ") below minimum (" +
                       std::to_string(b.min) + "): " + expr);
  if (end > b.max)
    return errs::Error("end of range (" + std::to_string(end) + ") above maximum (" +
                       std::to_string(b.max) + "): " + expr);
  if (start > end)
    return errs::Error("beginning of range (" + std::to_string(start) +
                       ") beyond end of range (" + std::to_string(end) + "): " + expr);
  // A step of 0 would never advance the loop below.
  if (step == 0) return errs::Error("step of range should be a positive number: " + expr);
  uint64_t bits = 0;
  for (int i = start; i <= end; i += step) bits |= uint64_t{1} << i;
  return bits | extra;
}

// Comma-separated parts are ORed together, so "1,5-7" gives bits 1, 5, 6 and 7.
errs::Result<uint64_t> parseField(const std::string& field, const Bounds& b) {
  uint64_t bits = 0;
  for (const auto& expr : split(field, ',')) {
    auto r = parseRange(expr, b);
    if (!r) return r.error();
    bits |= *r;
  }
  return bits;
}

// A second count as a clock time; none (never runs) past what the clock can hold.
Time clockTime(int64_t secs) {
  constexpr int64_t kLast = duration_cast<seconds>(Time::duration::max()).count();
  if (secs > kLast) return Time{};
  return Time(duration_cast<Time::duration>(seconds(secs)));
}

// Holds one bit set per field, indexed by the field's value. The zone decides which civil time an
// instant shows.
class SpecSchedule : public Schedule {
 public:
  uint64_t minute = 0, hour = 0, dom = 0, month = 0, dow = 0;
  std::shared_ptr<const Zone> zone;

  // When either day field was "*" its bits all match, so only the other field decides. When both
  // are restricted, either may match, so "0 0 13 * 5" fires on the 13th and on every Friday.
  bool dayMatches(const Civil& c) const {
    bool dom_match = (uint64_t{1} << c.day) & dom;
    bool dow_match = (uint64_t{1} << c.weekday) & dow;
    if ((dom & kStar) || (dow & kStar)) return dom_match && dow_match;
    return dom_match || dow_match;
  }

  // Works in whole Unix seconds. Each loop advances the largest unmatched field. The first such
  // move also zeroes the smaller fields, so the candidate starts at the beginning of that unit,
  // and `added` records that this happened. Rolling into a new year, month or day jumps back to
  // `wrap`, so the larger fields are checked again.
  Time Next(Time t) const override {
    const Zone& z = *zone;
    // Start at the next whole second.
    int64_t u = duration_cast<seconds>(t.time_since_epoch()).count();
    if (system_clock::time_point(seconds(u)) > t) --u;  // floor for times before the epoch
    u += 1;
    bool added = false;
    Civil c = z.ToCivil(u);
    // This bounds the search: a spec such as "0 0 30 2 *" never matches, so the walk stops after
    // five years and returns Time{}.
    int year_limit = c.year + 5;
  wrap:
    c = z.ToCivil(u);
    if (c.year > year_limit) return Time{};
    while (!((uint64_t{1} << c.month) & month)) {
      if (!added) {
        added = true;
        u = z.FromCivil(c.year, c.month, 1, 0, 0, 0);
        c = z.ToCivil(u);
      }
      // FromCivil carries month 13 into January of the next year, so reaching January means the
      // year changed and the whole check restarts.
      u = z.FromCivil(c.year, c.month + 1, c.day, c.hour, c.minute, c.second);
      c = z.ToCivil(u);
      if (c.month == 1) goto wrap;
    }
    while (!dayMatches(c)) {
      if (!added) {
        added = true;
        u = z.FromCivil(c.year, c.month, c.day, 0, 0, 0);
        c = z.ToCivil(u);
      }
      u = z.FromCivil(c.year, c.month, c.day + 1, c.hour, c.minute, c.second);
      c = z.ToCivil(u);
      // Across a DST change midnight may have moved; put it back.
      if (c.hour != 0) {
        // A reading of hour 1 moves back one hour, and a reading of hour 23 moves forward one
        // hour, so the candidate lands on a midnight again.
        u += c.hour > 12 ? int64_t{24 - c.hour} * 3600 : -int64_t{c.hour} * 3600;
        c = z.ToCivil(u);
      }
      if (c.day == 1) goto wrap;
    }
    while (!((uint64_t{1} << c.hour) & hour)) {
      if (!added) {
        added = true;
        u = z.FromCivil(c.year, c.month, c.day, c.hour, 0, 0);
        c = z.ToCivil(u);
      }
      // Hours advance by 3600 real seconds, so a local hour repeated by a clock change is visited
      // twice and a skipped hour is not visited at all.
      u += 3600;
      c = z.ToCivil(u);
      if (c.hour == 0) goto wrap;
    }
    while (!((uint64_t{1} << c.minute) & minute)) {
      if (!added) {
        added = true;
        // Only the seconds are cleared here; the larger fields already match.
        u -= c.second;
        c = z.ToCivil(u);
      }
      u += 60;
      c = z.ToCivil(u);
      if (c.minute == 0) goto wrap;
    }
    // The seconds field of a five-field expression is always 0.
    if (c.second != 0) {
      // For example, a start at 10:00:30 moves to 10:01:00, and every field is checked again.
      added = true;
      u += 60 - c.second;
      goto wrap;
    }
    return clockTime(u);
  }
};

// A fixed interval counted from the time passed to Next, not aligned to any clock boundary.
class EverySchedule : public Schedule {
 public:
  explicit EverySchedule(seconds d) : delay(d) {}
  seconds delay;
  Time Next(Time t) const override {
    // Whole seconds: drop the fraction of t. The delay is at most a century,
    // so the sum fits in a second count.
    return clockTime(floor<seconds>(t).time_since_epoch().count() + delay.count());
  }
};

}  // namespace

// Sums every number-unit pair in floating point and rounds once, so "1h30m" and "1.5h" both give
// 5400e9 ns. A bare "0" needs no unit; any other number without a unit fails.
errs::Result<nanoseconds> ParseDuration(const std::string& orig) {
  auto invalid = errs::Error("time: invalid duration \"" + orig + "\"");
  std::string s = orig;
  if (s.empty()) return invalid;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return invalid;
  static const std::map<std::string, double> kUnits = {
      {"ns", 1}, {"us", 1e3}, {"µs", 1e3}, {"μs", 1e3}, {"ms", 1e6},
      {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  double total = 0;
  size_t i = 0;
  while (i < s.size()) {
    // A number is digits with at most one '.', and at least one digit; a
    // second '.' starts the unit (and so reads as a missing unit).
    size_t start = i;
    auto digits = [&] {
      size_t from = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      return i > from;
    };
    bool whole = digits();
    bool fraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      fraction = digits();
    }
    if (!whole && !fraction) return invalid;
    std::string num = s.substr(start, i - start);
    size_t ustart = i;
    while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') ++i;
    std::string unit = s.substr(ustart, i - ustart);
    if (unit.empty()) return errs::Error("time: missing unit in duration \"" + orig + "\"");
    auto it = kUnits.find(unit);
    if (it == kUnits.end())
      return errs::Error("time: unknown unit \"" + unit + "\" in duration \"" + orig + "\"");
    total += std::stod(num) * it->second;
  }
  // This limit lies just under the int64 maximum of about 9.22e18, so the conversion below cannot
  // overflow.
  if (total > 9.2e18) return invalid;
  auto ns = nanoseconds(static_cast<int64_t>(std::llround(total)));
  return neg ? -ns : ns;
}

// Parses in three steps. The optional zone prefix is stripped first. A descriptor is then either
// expanded to five fields or, for "@every", turned straight into an interval schedule. Otherwise
// exactly five whitespace-separated fields are parsed, in the order minute, hour, day of month,
// month, day of week.
errs::Result<std::shared_ptr<const Schedule>> ParseStandard(const std::string& spec_in) {
  if (spec_in.empty()) return errs::Error("empty spec string");
  std::string spec = spec_in;
  std::shared_ptr<const Zone> zone = LocalZone();
  if (spec.rfind("TZ=", 0) == 0 || spec.rfind("CRON_TZ=", 0) == 0) {
    size_t eq = spec.find('=');
    size_t sp = spec.find(' ');
    // The zone name runs from after '=' to the first space: "CRON_TZ=Europe/Paris 0 9 * * *" loads
    // "Europe/Paris" and leaves "0 9 * * *".
    std::string name = spec.substr(eq + 1, sp == std::string::npos ? std::string::npos : sp - eq - 1);
    auto z = LoadZone(name);
    if (!z) return errs::Error("provided bad location " + name + ": " + z.error().Message());
    zone = *z;
    spec = sp == std::string::npos ? "" : spec.substr(sp + 1);
    while (!spec.empty() && spec.front() == ' ') spec.erase(0, 1);
  }
  if (!spec.empty() && spec[0] == '@') {
    static const std::map<std::string, std::string> kDescriptors = {
        {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
        {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
        {"@hourly", "0 * * * *"}};
    auto it = kDescriptors.find(spec);
    if (it != kDescriptors.end()) {
      spec = it->second;
    } else if (spec.rfind("@every ", 0) == 0) {
      std::string d = spec.substr(7);
      auto dur = ParseDuration(d);
      if (!dur) return errs::Error("failed to parse duration " + spec + ": " + dur.error().Message());
      // duration_cast truncates, so "1500ms" becomes one second. Anything under a second,
      // including zero or a negative value, is raised to one second.
      auto secs = duration_cast<seconds>(*dur);  // whole seconds, at least one
      if (*dur < seconds(1)) secs = seconds(1);
      // An interval past a century could never usefully run: refused with a
      // clear message rather than taken as a job that never runs.
      if (secs > hours(24 * 365 * 100))
        return errs::Error("failed to parse duration " + spec + ": longer than 100 years");
      return std::shared_ptr<const Schedule>(std::make_shared<EverySchedule>(secs));
    } else {
      return errs::Error("unrecognized descriptor: " + spec);
    }
  }
  std::vector<std::string> fields;
  {
    std::istringstream in(spec);
    std::string f;
    while (in >> f) fields.push_back(f);
  }
  if (fields.size() != 5) {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
    return errs::Error("expected exactly 5 fields, found " + std::to_string(fields.size()) +
                       ": [" + joined + "]");
  }
  auto s = std::make_shared<SpecSchedule>();
  s->zone = zone;
  // The two arrays are indexed alike, pairing each field with its bounds and with the member it
  // fills.
  const Bounds* bounds[] = {&kMinute, &kHour, &kDom, &kMonth, &kDow};
  uint64_t* dst[] = {&s->minute, &s->hour, &s->dom, &s->month, &s->dow};
  for (int i = 0; i < 5; ++i) {
    auto r = parseField(fields[i], *bounds[i]);
    if (!r) return r.error();
    *dst[i] = *r;
  }
  return std::shared_ptr<const Schedule>(s);
}

Cron::Cron() = default;

// Only the loop thread is joined; job runs were detached and are not waited for.
Cron::~Cron() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

errs::Error Cron::AddFunc(const std::string& spec, std::function<void()> job) {
  auto s = ParseStandard(spec);
  if (!s) return s.error();
  std::lock_guard lk(mu_);
  // The first run is computed from now even before Start, and Start recomputes it. The notify
  // wakes a sleeping loop so that it can see an entry due sooner than its current wait.
  entries_.push_back({*s, std::move(job), (*s)->Next(system_clock::now())});
  cv_.notify_all();
  return {};
}

void Cron::Start() {
  std::lock_guard lk(mu_);
  if (running_) return;
  running_ = true;
  stop_ = false;
  auto now = system_clock::now();
  // Recomputing from the start time means entries added long before Start do not fire at once for
  // activation times already past.
  for (auto& e : entries_) e.next = e.schedule->Next(now);
  thread_ = std::thread([this] { loop(); });
}

void Cron::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    stop_ = true;
    running_ = false;
  }
  cv_.notify_all();
  // The join is skipped when Stop is called on the loop thread itself, where joining would block
  // forever.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The mutex is held except while waiting, so AddFunc and Stop change entries only between passes.
void Cron::loop() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    Time soonest = Time::max();
    for (auto& e : entries_)
      if (e.next != Time{} && e.next < soonest) soonest = e.next;
    if (soonest == Time::max()) {
      // With no entry scheduled, the thread waits only for stop_ and then exits.
      cv_.wait(lk, [&] { return stop_; });
      break;
    }
    // This returns true only when stop_ is set. A wake-up from AddFunc falls through, runs only
    // entries whose time has come, and then recomputes the soonest time.
    if (cv_.wait_until(lk, soonest, [&] { return stop_; })) break;
    auto now = system_clock::now();
    for (auto& e : entries_) {
      if (e.next != Time{} && e.next <= now) {
        // Each run on a thread of its own; runs may overlap by design.
        std::thread(e.job).detach();
        // Rescheduling from now rather than from the missed time means a late wake-up runs a job
        // once instead of catching up on every missed activation.
        e.next = e.schedule->Next(now);
      }
    }
  }
}

}  // namespace fablor::cron
