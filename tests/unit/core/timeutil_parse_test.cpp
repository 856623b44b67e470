/*
 * Checks which RFC 3339 timestamps ParseRFC3339 accepts, and that accepted ones, offsets included,
 * land on the expected UTC instant, by formatting the result back with gmtime_r.
 */
#include <gtest/gtest.h>

#include "core/timeutil.h"

using namespace fablor;

// Dates the calendar or the 64-bit nanosecond clock cannot hold are refused
// instead of landing on some other date.
TEST(ParseRFC3339, RefusesDatesThatCannotBeHeld) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  // A signed 64-bit nanosecond count reaches about 292 years on each side of 1970, so 1700 and
  // late 2261 fit while 1677 and 2263 do not. Impossible days and offsets of 24 hours or 60
  // minutes are refused.
  const Case cases[] = {
      {"2026-03-01T10:00:00+08:00", "2026-03-01T02:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"1700-01-01T00:00:00Z", "1700-01-01T00:00:00Z"},
      {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59Z"},
      {"2026-02-29T00:00:00Z", nullptr},
      {"2100-02-29T00:00:00Z", nullptr},
      {"2026-04-31T00:00:00Z", nullptr},
      {"0001-01-01T00:00:00Z", nullptr},
      {"1677-01-01T00:00:00Z", nullptr},
      {"2263-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
      {"2026-03-01T10:00:00+24:00", nullptr},
      {"2026-03-01T10:00:00-08:60", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = timeutil::ParseRFC3339(c.text);
    if (!c.utc) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    // to_time_t keeps whole seconds, which is all the expected strings carry.
    time_t secs = timeutil::Clock::to_time_t(*t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    EXPECT_STREQ(buf, c.utc);
  }
}
