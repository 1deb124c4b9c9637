/*
 * Turns a deadline into a poll() timeout for the blocking loop.
 */
#include "platform/clock/waiter.h"

namespace korvash {

int PollTimeoutMs(Waiter::TimePoint now, Waiter::TimePoint deadline) {
  if (deadline == Waiter::kForever) return -1;
  if (deadline <= now) return 0;
  // One day is 86'400'000 ms, which fits an int.
  constexpr auto kLongest = std::chrono::hours(24);
  auto left = deadline - now;
  if (left > kLongest) left = kLongest;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace korvash
