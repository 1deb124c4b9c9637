#include "harness/coarse_tick.h"

#include <chrono>
#include <thread>

#include "platform/sys_coarse_clock_posix.h"

namespace korvash::testing {

void WaitForCoarseClockTick() {
  const int64_t start = sys::CoarseMonotonicNanoseconds();
  while (sys::CoarseMonotonicNanoseconds() == start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace korvash::testing
