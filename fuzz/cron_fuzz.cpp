// libFuzzer target: cron specifications and durations. A parsed schedule's
// next activation is strictly later than the time asked about (or none).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cron/cron.h"

using namespace fablor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  (void)cron::ParseDuration(in);
  auto s = cron::ParseStandard(in);
  if (!s) return 0;
  // A fixed instant, so a run is repeatable: 2026-03-29 01:30:00 UTC (a DST change in Europe).
  cron::Time t{std::chrono::seconds(1774747800)};
  for (int i = 0; i < 3; ++i) {
    cron::Time next = (*s)->Next(t);
    if (next == cron::Time{}) break;
    if (next <= t) std::abort();
    t = next;
  }
  return 0;
}
