/*
 * Sleeps a millisecond at a time until the coarse monotonic clock differs from its value on entry.
 */
#include "harness/coarse_tick.h"

#include <chrono>
#include <thread>

#include "platform/posix/time.h"

namespace korvash::testing {

void WaitForCoarseClockTick() {
  const int64_t start = sys::CoarseMonotonicNanoseconds();
  while (sys::CoarseMonotonicNanoseconds() == start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace korvash::testing
