// The tick flag and its thread: lowered by the owner, raised by the thread
// a tick later, lowered again while the thread sleeps or waits, and
// destroyed in each of the thread's states.
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/posix/time.h"

namespace korvash::sys {
namespace {

using namespace std::chrono_literals;

int64_t MonotonicNanoseconds() {
  struct timespec now = {0, 0};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t Tick() {
  struct timespec resolution = {0, 4'000'000};
#ifdef CLOCK_MONOTONIC_COARSE
  ::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
#endif
  return static_cast<int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
}

// When the flag was seen up (the monotonic clock), or nothing within `limit`.
std::optional<int64_t> WaitUp(const TickFlag& flag, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.up()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::yield();
  }
  return MonotonicNanoseconds();
}

TEST(TickFlag, UpAtFirstAndRaisedATickAfterEachLowering) {
  TickFlag flag;
  EXPECT_TRUE(flag.up());  // the first access looks
  const int64_t tick = Tick();
  for (int i = 0; i < 300; ++i) {
    const int64_t before = CoarseMonotonicNanoseconds();
    flag.Lower();
    auto up = WaitUp(flag);
    ASSERT_TRUE(up.has_value()) << "lowering " << i << " never raised";
    // Not before the tick that follows the coarse clock's reading.
    EXPECT_GE(*up, before + tick) << "lowering " << i;
  }
  // The owner raises it itself (before a wait), and lowers it again.
  flag.Lower();
  flag.Raise();
  EXPECT_TRUE(flag.up());
  flag.Lower();
  EXPECT_TRUE(WaitUp(flag).has_value());
}

TEST(TickFlag, LoweringsWhileTheThreadSleepsOrWaitsAreNeverLost) {
  TickFlag flag;
  const int64_t tick = Tick();
  for (int i = 0; i < 2000; ++i) {
    // Lowered again at every moment of the thread's round: in its sleep,
    // between its waking and its raise, while it waits for the next.
    flag.Lower();
    const auto pause = std::chrono::nanoseconds((i * 7919) % (2 * tick));
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
      if (flag.up()) flag.Lower();
    }
    flag.Lower();
    ASSERT_TRUE(WaitUp(flag).has_value()) << "lowering " << i << " never raised";
  }
}

TEST(TickFlag, DestroyedInEveryStateOfItsThread) {
  const int64_t tick = Tick();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    {
      TickFlag never_lowered;  // no thread at all
    }
    {
      TickFlag armed;
      armed.Lower();  // the thread has just started, or sleeps
    }
    {
      TickFlag sleeping;
      sleeping.Lower();
      std::this_thread::sleep_for(std::chrono::nanoseconds(tick / 2));
      sleeping.Lower();  // lowered again within the sleep
    }
    {
      TickFlag waiting;
      waiting.Lower();
      ASSERT_TRUE(WaitUp(waiting).has_value());
      std::this_thread::sleep_for(1ms);  // the thread waits for a lowering
    }
  }
  // Each end waits a tick at most, never for a lowering that does not come.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace korvash::sys
