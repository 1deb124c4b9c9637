#include "platform/clock/waiter.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/waiter_fake.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class PosixWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(line_), 0); }
  void TearDown() override {
    close(line_[0]);
    close(line_[1]);
  }
  FakeConsole console_;
  // Declared after console_, which it refers to, so that it is destroyed first.
  std::unique_ptr<Waiter> waiter_ = MakePosixWaiter(console_);
  int line_[2];
};

TEST_F(PosixWaiterTest, FlushesThenWakesForAWatchedDescriptor) {
  // The caller's line goes out before the operator's screen is handed on,
  // and the wait does not wait for the screen to take it, so that an echo
  // never waits for the local terminal.
  int flushed = 0;
  int console_hand_ons_before_line = -1;
  waiter_->AddFlusher([&] {
    ++flushed;
    console_hand_ons_before_line = console_.before_waits;
  });
  waiter_->Watch(line_[0]);
  ASSERT_EQ(write(line_[1], "x", 1), 1);
  auto start = Steady::now();
  waiter_->WaitUntil(Waiter::kForever);
  EXPECT_LT(Steady::now() - start, 5s);
  EXPECT_EQ(console_.before_waits, 1);
  EXPECT_EQ(console_.flushes, 0);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(console_hand_ons_before_line, 0);
  // Handing the output on does the same without a wait; a flush before a
  // child takes the terminal waits until the screen has it all.
  waiter_->HandOnOutput();
  EXPECT_EQ(flushed, 2);
  EXPECT_EQ(console_.before_waits, 2);
  EXPECT_EQ(waiter_->wait_count(), 1u);
  waiter_->Flush();
  EXPECT_EQ(flushed, 3);
  EXPECT_EQ(console_.flushes, 1);
}

TEST_F(PosixWaiterTest, WaitsForTheDeadlineOrTheConsolesKeyDeadline) {
  waiter_->Watch(line_[0]);
  // Left watched, the unread byte would end the 40 ms wait at once.
  waiter_->Unwatch(line_[0]);
  ASSERT_EQ(write(line_[1], "x", 1), 1);  // no longer watched
  auto start = Steady::now();
  waiter_->WaitUntil(start + 40ms);
  EXPECT_GE(Steady::now() - start, 40ms);
  console_.key_deadline = Steady::now() + 30ms;
  start = Steady::now();
  waiter_->WaitUntil(Waiter::kForever);
  auto waited = Steady::now() - start;
  // The key deadline was computed before `start` was read, so slightly less than 30 ms may be
  // measured.
  EXPECT_GE(waited, 25ms);
  EXPECT_LT(waited, 5s);
}

TEST_F(PosixWaiterTest, SleepIgnoresInput) {
  waiter_->Watch(line_[0]);
  ASSERT_EQ(write(line_[1], "x", 1), 1);
  auto start = Steady::now();
  waiter_->SleepUntil(start + 40ms);
  EXPECT_GE(Steady::now() - start, 40ms);
  EXPECT_EQ(console_.before_waits, 1);
}

TEST(FakeWaiter, MovesTheClockInsteadOfSleeping) {
  FakeClock clock(LocalTime{2026, 5, 1, 23, 59, 59, 0});
  FakeConsole console;
  FakeWaiter waiter(&clock, &console);
  Waiter::TimePoint start = waiter.Now();
  // 23:59:59.00 plus 1.5 s crosses midnight to 00:00:00.50, hence the new date and 50 hundredths.
  waiter.WaitFor(1500ms);
  EXPECT_EQ(waiter.Now() - start, 1500ms);
  LocalTime t = clock.Now();
  EXPECT_EQ(t.DateText() + " " + t.TimeText(), "05-02-2026 00:00:00");
  EXPECT_EQ(t.hundredths, 50);
  // The console's Escape deadline comes first; a hook can end a wait early.
  console.key_deadline = waiter.Now() + 50ms;
  // Stops at 1500 + 50 = 1550 ms, well before the 10 s asked for.
  waiter.WaitUntil(waiter.Now() + 10s);
  EXPECT_EQ(waiter.Now() - start, 1550ms);
  console.key_deadline.reset();
  // Returning true ends the wait with the clock unmoved, still at 1550 ms.
  waiter.on_wait = [&](Waiter::TimePoint) {
    console.Type("y");
    return true;
  };
  waiter.WaitUntil(Waiter::kForever);
  EXPECT_EQ(console.ReadKey(), Key::Char('y'));
  EXPECT_EQ(waiter.Now() - start, 1550ms);
  waiter.on_wait = nullptr;
  // With neither hook nor key deadline, an endless wait is counted and returns.
  waiter.WaitUntil(Waiter::kForever);
  EXPECT_EQ(waiter.endless_waits, 1);
  EXPECT_EQ(waiter.waits, 4);
  EXPECT_EQ(console.flushes, 4);
}

}  // namespace
}  // namespace korvash
