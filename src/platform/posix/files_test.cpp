#include "platform/posix/files.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvash {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(Poll, TimeoutRoundsUpSoThatNoWaitEndsEarly) {
  Steady::time_point now = Steady::now();
  struct {
    Steady::time_point deadline;
    int ms;
  } cases[] = {
      {now, 0},
      {now - 5s, 0},
      {now + 1ns, 1},
      {now + 1ms, 1},
      {now + 1200us, 2},
      {now + 2s, 2000},
      {now + std::chrono::hours(72), 86'400'000},
      {Steady::time_point::max(), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::PollTimeoutMs(now, c.deadline), c.ms);
  }
}

}  // namespace
}  // namespace korvash
