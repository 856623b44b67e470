/*
 * Checks cron::ParseStandard on five-field specs, descriptors, @every durations and zone prefixes
 * by comparing Next against expected UTC times, and checks its error messages word for word. It
 * also runs a cron::Cron with a short job to see that runs start after Start and stop after Stop.
 * Next returns a default cron::Time when no run fits before the clock's end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "core/timeutil.h"
#include "cron/cron.h"

using namespace fablor;
using namespace std::chrono;

namespace {

// Dereferences without a check, so only valid timestamps are passed.
cron::Time at(const char* rfc3339) { return *timeutil::ParseRFC3339(rfc3339); }

// Formats whole seconds in UTC and drops any fraction.
std::string utc(cron::Time t) {
  auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  time_t tt = s;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

TEST(CronParse, NextRunTimes) {
  // The local zone is pinned to UTC for the table; zone prefixes test the rest.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* spec;
    const char* from;
    const char* want;
  };
  // Next is strictly later than from: 5,35 at 10:35 gives 11:05, and 9-17/4 means hours 9, 13 and
  // 17, so from 13:00 the next run is 17:00. @every 300ms from 10:00:00 gives 10:00:01, so
  // sub-second intervals run at least a second apart. New York's 9:00 is 13:00Z in July and 14:00Z
  // in December.
  std::vector<Case> cases = {
      {"* * * * *", "2026-12-15T10:00:20Z", "2026-12-15T10:01:00Z"},
      {"*/15 * * * *", "2026-12-15T10:16:00Z", "2026-12-15T10:30:00Z"},
      {"5,35 * * * *", "2026-12-15T10:35:00Z", "2026-12-15T11:05:00Z"},
      {"0 9-17/4 * * *", "2026-12-15T13:00:00Z", "2026-12-15T17:00:00Z"},
      {"30 2 29 2 *", "2026-01-01T00:00:00Z", "2028-02-29T02:30:00Z"},
      {"0 0 * * MON", "2026-12-15T10:00:00Z", "2026-12-21T00:00:00Z"},  // 15th is a Tuesday
      {"0 0 1 jan-mar *", "2026-12-15T00:00:00Z", "2027-01-01T00:00:00Z"},
      // Day of month OR day of week when both are restricted.
      {"0 0 20 * 3", "2026-12-15T00:00:00Z", "2026-12-16T00:00:00Z"},
      {"0 0 20 * *", "2026-12-15T00:00:00Z", "2026-12-20T00:00:00Z"},
      {"@hourly", "2026-12-15T10:59:59Z", "2026-12-15T11:00:00Z"},
      {"@daily", "2026-12-31T23:00:00Z", "2027-01-01T00:00:00Z"},
      {"@weekly", "2026-12-15T00:00:00Z", "2026-12-20T00:00:00Z"},
      {"@monthly", "2026-12-15T00:00:00Z", "2027-01-01T00:00:00Z"},
      {"@yearly", "2026-12-15T00:00:00Z", "2027-01-01T00:00:00Z"},
      {"@every 1m", "2026-12-15T10:00:20.5Z", "2026-12-15T10:01:20Z"},
      {"@every 1h30m", "2026-12-15T10:00:00Z", "2026-12-15T11:30:00Z"},
      {"@every 300ms", "2026-12-15T10:00:00Z", "2026-12-15T10:00:01Z"},
      {"CRON_TZ=Asia/Shanghai 0 8 * * *", "2026-12-15T00:30:00Z", "2026-12-16T00:00:00Z"},
      {"TZ=America/New_York 0 9 * * *", "2026-07-01T00:00:00Z", "2026-07-01T13:00:00Z"},
      {"TZ=America/New_York 0 9 * * *", "2026-12-01T00:00:00Z", "2026-12-01T14:00:00Z"},
  };
  for (auto& tc : cases) {
    auto s = cron::ParseStandard(tc.spec);
    ASSERT_TRUE(s) << tc.spec << ": " << s.error().Message();
    EXPECT_EQ(utc((*s)->Next(at(tc.from))), tc.want) << tc.spec << " from " << tc.from;
  }
}

// The clock ends in April 2262: a run after that is none (never), not an overflow.
TEST(CronParse, NoNextRunPastTheClocksEnd) {
  struct Case {
    const char* spec;
    const char* from;
    bool some;
  } cases[] = {
      {"@every 876000h", "2026-12-15T10:00:00Z", true},  // 2126
      {"@every 876000h", "2200-01-01T00:00:00Z", false},
      {"@every 844717h", "2190-01-01T00:00:00Z", false},  // found by the fuzzer
      {"@yearly", "2261-06-01T00:00:00Z", true},          // 2262-01-01
      {"@yearly", "2262-03-01T00:00:00Z", false},
      {"30 2 29 2 *", "2261-01-01T00:00:00Z", false},     // 2264
  };
  for (const auto& c : cases) {
    auto s = cron::ParseStandard(c.spec);
    ASSERT_TRUE(s) << c.spec;
    cron::Time next = (*s)->Next(at(c.from));
    // A default Time means no run. When a run exists, it must come after the start.
    EXPECT_EQ(next != cron::Time{}, c.some) << c.spec << " from " << c.from << ": " << utc(next);
    if (c.some) EXPECT_GT(next, at(c.from)) << c.spec;
  }
}

TEST(CronParse, Errors) {
  struct Case {
    const char* spec;
    const char* msg;
  };
  // Messages are compared exactly, so changing their wording breaks these cases. A zone name
  // shaped like a path is refused as an unknown zone.
  std::vector<Case> cases = {
      {"every minute", "expected exactly 5 fields, found 2: [every minute]"},
      {"", "empty spec string"},
      {"* * * *", "expected exactly 5 fields, found 4: [* * * *]"},
      {"60 * * * *", "end of range (60) above maximum (59): 60"},
      {"* * 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"5-1 * * * *", "beginning of range (5) beyond end of range (1): 5-1"},
      {"*/0 * * * *", "step of range should be a positive number: */0"},
      {"1-2-3 * * * *", "too many hyphens: 1-2-3"},
      {"x * * * *", "failed to parse int from x"},
      {"* * * * 7", "end of range (7) above maximum (6): 7"},
      {"@often", "unrecognized descriptor: @often"},
      {"@every", "unrecognized descriptor: @every"},
      {"@every 1x", "failed to parse duration @every 1x: time: unknown unit \"x\" in duration \"1x\""},
      {"@every 2444444h", "failed to parse duration @every 2444444h: longer than 100 years"},
      // Found by the fuzzer: a number of dots alone used to throw out of the parser.
      {"@every ..h", "failed to parse duration @every ..h: time: invalid duration \"..h\""},
      {"@every 1.2.3h", "failed to parse duration @every 1.2.3h: time: missing unit in duration \"1.2.3h\""},
      {"@every 1..h", "failed to parse duration @every 1..h: time: missing unit in duration \"1..h\""},
      {"CRON_TZ=Mars/Olympus * * * * *", "provided bad location Mars/Olympus: unknown time zone Mars/Olympus"},
      {"CRON_TZ=../../etc/passwd * * * * *", "provided bad location ../../etc/passwd: unknown time zone ../../etc/passwd"},
  };
  for (auto& tc : cases) {
    auto s = cron::ParseStandard(tc.spec);
    ASSERT_FALSE(s) << tc.spec;
    EXPECT_EQ(s.error().Message(), tc.msg) << tc.spec;
  }
}

TEST(CronRunner, RunsJobOnEverySchedule) {
  cron::Cron c;
  std::atomic<int> runs{0};
  // AddFunc returns an error that is false on success.
  ASSERT_FALSE(c.AddFunc("@every 1s", [&] { ++runs; }));
  c.Start();
  // Waits up to 60 × 100 ms = 6 s for two runs of the 1 s job.
  for (int i = 0; i < 60 && runs < 2; ++i) std::this_thread::sleep_for(100ms);
  c.Stop();
  EXPECT_GE(runs.load(), 2);
  int after = runs;
  // After Stop, one run already under way may still finish, hence after + 1 over a 1.2 s wait.
  std::this_thread::sleep_for(1200ms);
  EXPECT_LE(runs.load(), after + 1) << "no runs start after Stop";
  // An unparsable spec makes AddFunc return an error, even after Stop.
  EXPECT_TRUE(c.AddFunc("bad spec", [] {}));
}
