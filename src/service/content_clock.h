#pragma once
// The content services read "now" from one injectable clock; fall-back slugs
// want it as local wall-clock time.
#include <ctime>

#include "repo/content_rows.h"
#include "text/slug.h"

namespace fablor::service {

inline text::LocalClock localClock(repo::NowFunc now) {
  return [now = std::move(now)] {
    std::time_t t = timeutil::Clock::to_time_t(now());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
  };
}

}  // namespace fablor::service
