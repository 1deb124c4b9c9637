#include "harness/coarse_tick.h"

#include <chrono>
#include <thread>

#include "platform/posix/time.h"

namespace korvash::testing {

void WaitForCoarseClockTick() {
  // Two changes of the clock: a whole tick lies between them.
  for (int change = 0; change < 2; ++change) {
    const int64_t start = sys::CoarseMonotonicNanoseconds();
    while (sys::CoarseMonotonicNanoseconds() == start) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The flag's thread raises it at the tick; give it the moment it needs
  // to be scheduled on a busy machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void WaitForCoarseClockTick(const LinkReceiver& receiver) {
  WaitForCoarseClockTick();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!receiver.LookDue() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace korvash::testing
