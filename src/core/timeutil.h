#pragma once
// Time helpers. Instants are std::chrono::system_clock::time_point; text forms
// are RFC 3339 in the server's local zone with its offset.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fablor::timeutil {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;
// "Now" as components see it: the server clock, or a test's.
using NowFunc = std::function<Time()>;

// "2026-12-15T12:00:00.123456789+08:00": up to nine fractional digits,
// trailing zeros dropped (none at all for whole seconds).
std::string RFC3339Nano(Time t);
// Millisecond precision, three digits always (log records).
std::string RFC3339Milli(Time t);
// Whole seconds.
std::string RFC3339(Time t);
// Parses RFC 3339 text with any offset ("Z" or "+hh:mm"), fraction optional.
std::optional<Time> ParseRFC3339(std::string_view s);
// Offset of the local zone from UTC at `t`, in seconds.
long LocalOffset(Time t);

}  // namespace fablor::timeutil
