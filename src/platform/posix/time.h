// Wrappers over the clocks: the coarse monotonic clock (the time of the
// last timer tick, a few milliseconds apart, read for a fraction of what a
// precise reading costs), the real-time clock and the local time zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/result.h"

namespace korvash::sys {

// Nanoseconds on the coarse monotonic clock; the same value until the next
// tick.
int64_t CoarseMonotonicNanoseconds();
ErrorOr<struct timespec> ClockGetTime(clockid_t clock);
ErrorOr<void> ClockSetTime(clockid_t clock, const struct timespec& time);

// localtime_r and mktime (TZ honoured; mktime decides daylight saving time).
ErrorOr<struct tm> LocalTimeOf(time_t seconds);
ErrorOr<time_t> MakeLocalTime(struct tm fields);

}  // namespace korvash::sys
