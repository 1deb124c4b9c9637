/*
 * Reads and sets clocks and converts between seconds and local calendar fields, keeping no state
 * of its own; failures come back as an Error, except that a failed coarse reading falls back to
 * the precise clock.
 */
#include "platform/posix/time.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace korvash::sys {

int64_t CoarseMonotonicNanoseconds() {
  struct timespec now = {0, 0};
#ifdef CLOCK_MONOTONIC_COARSE
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
#endif
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  // Widened before the multiplication: with a 32-bit tv_sec, 3 seconds would already overflow at
  // 3,000,000,000.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ErrorOr<struct timespec> ClockGetTime(clockid_t clock) {
  struct timespec now;
  if (::clock_gettime(clock, &now) != 0) return Error::FromErrno(errno, "clock_gettime");
  return now;
}

ErrorOr<void> ClockSetTime(clockid_t clock, const struct timespec& time) {
  if (::clock_settime(clock, &time) != 0) return Error::FromErrno(errno, "clock_settime");
  return {};
}

ErrorOr<struct tm> LocalTimeOf(time_t seconds) {
  struct tm fields;
  if (::localtime_r(&seconds, &fields) == nullptr) return Error::FromErrno(errno, "localtime_r");
  return fields;
}

ErrorOr<time_t> MakeLocalTime(struct tm fields) {
  fields.tm_isdst = -1;
  errno = 0;
  time_t seconds = ::mktime(&fields);
  // -1 is also the valid result for one second before the epoch, so only errno, cleared before the
  // call, marks a failure.
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    return Error::FromErrno(errno, "mktime");
  }
  return seconds;
}

}  // namespace korvash::sys
