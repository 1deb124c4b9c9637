// The tick flag and its thread: lowered by the owner, raised by the thread
// a tick later, lowered again while the thread sleeps or waits, its sleeps
// while lowered and while not, and destroyed in each of the thread's
// states.
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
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

// The threads of this process.
std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tasks.insert(entry.path().filename().string());
  }
  return tasks;
}

// The times a thread of this process has gone to sleep.
long Sleeps(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

TEST(TickFlag, ItsThreadSleepsATickAtATimeWhileLoweredAndNotAtAllOtherwise) {
  const int64_t tick = Tick();
  const std::set<std::string> before = Tasks();
  TickFlag flag;
  flag.Lower();
  ASSERT_TRUE(WaitUp(flag).has_value());
  // The flag's thread, and any the test's tools started beside it.
  std::map<std::string, long> threads;
  for (const std::string& task : Tasks()) {
    if (!before.contains(task)) threads[task] = Sleeps(task);
  }
  ASSERT_FALSE(threads.empty());
  // A program that keeps looking: lowered again each time it is up, for
  // 30 ticks.  The thread sleeps a whole tick at a time, however early the
  // coarse clock shows a tick; a lowering does not wake it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(30 * tick);
  int lowerings = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (flag.up()) {
      flag.Lower();
      ++lowerings;
    }
  }
  std::string thread;
  long busy = -1;
  for (const auto& [task, at_start] : threads) {
    if (Sleeps(task) - at_start > busy) {
      busy = Sleeps(task) - at_start;
      thread = task;
    }
  }
  // Raised a tick after a lowering at the soonest: at most one sleep a
  // tick, and on a busy machine, where a tick may pass without a lowering,
  // a wait for the next lowering beside it.
  EXPECT_GE(lowerings, 2);
  EXPECT_LE(busy, 2 * 30 + 10) << lowerings << " lowerings";
  // Nobody lowers it: after a tick or two (more on a busy machine) the
  // thread sleeps until somebody does, and then for good.
  long idle = Sleeps(thread);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(5 * tick));
    const long now = Sleeps(thread);
    if (now == idle) break;
    idle = now;
  }
  std::this_thread::sleep_for(std::chrono::nanoseconds(25 * tick));
  EXPECT_EQ(Sleeps(thread), idle);
  EXPECT_TRUE(flag.up());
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
