#include "platform/posix/time.h"

#include <time.h>

namespace korvash::sys {

int64_t CoarseMonotonicNanoseconds() {
  struct timespec now = {0, 0};
#ifdef CLOCK_MONOTONIC_COARSE
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
#endif
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace korvash::sys
