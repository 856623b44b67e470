#pragma once
// Time zones for schedules: the server's local zone or a named IANA zone read
// from the system's zoneinfo files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/errs.h"

namespace fablor::cron {

struct Civil {
  int year, month, day, hour, minute, second;  // month 1-12
  int weekday;                                 // 0 = Sunday
};

class Zone {
 public:
  virtual ~Zone() = default;
  // Offset from UTC, in seconds, at the instant `unix`.
  virtual long OffsetAt(int64_t unix) const = 0;

  Civil ToCivil(int64_t unix) const;
  // Like a normalising date constructor: out-of-range fields carry over
  // (month 13 is January next year); in a DST gap or overlap one of the two
  // candidate instants is chosen.
  int64_t FromCivil(int year, int month, int day, int hour, int minute, int second) const;
};

std::shared_ptr<const Zone> LocalZone();
std::shared_ptr<const Zone> UTCZone();
// "UTC", "Local", or a name under /usr/share/zoneinfo (or $ZONEINFO).
errs::Result<std::shared_ptr<const Zone>> LoadZone(const std::string& name);

}  // namespace fablor::cron
