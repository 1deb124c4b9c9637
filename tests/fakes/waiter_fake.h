// A waiter for unit tests: a wait never sleeps, it moves a FakeClock (and
// the waiter's own monotonic time) to the deadline, unless the test's
// on_wait hook says that something arrived first.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "fakes/clock_fake.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"

namespace korvash {

class FakeWaiter : public Waiter {
 public:
  explicit FakeWaiter(FakeClock* clock = nullptr, Console* console = nullptr)
      : clock_(clock), console_(console) {}

  TimePoint Now() const override { return now_; }

  void Watch(int fd, short) override {
    if (std::find(watched.begin(), watched.end(), fd) == watched.end()) watched.push_back(fd);
  }
  void Unwatch(int fd) override { std::erase(watched, fd); }
  void Flush() override { FlushAll(); }
  void HandOnOutput() override {
    ++hand_ons;
    FlushAll();
  }
  void AddFlusher(std::function<void()> flush) override { flushers_.push_back(std::move(flush)); }

  void WaitUntil(TimePoint deadline) override {
    ++waits;
    CountWait();
    FlushAll();
    if (console_ != nullptr) {
      if (auto key_deadline = console_->KeyDeadline()) deadline = std::min(deadline, *key_deadline);
    }
    if (on_wait && on_wait(deadline)) return;  // something arrived before the deadline
    MoveTo(deadline);
  }

  void SleepUntil(TimePoint deadline) override {
    ++sleeps;
    CountWait();
    FlushAll();
    MoveTo(deadline);
    if (on_sleep) on_sleep();
  }

  // Moves time on by `duration` (the clock too), as if the program had waited.
  void Advance(std::chrono::nanoseconds duration) { MoveTo(now_ + duration); }

  // Called on every WaitUntil with its deadline; returning true ends the
  // wait at once (the hook has queued a key, say) without moving time.
  std::function<bool(TimePoint deadline)> on_wait;
  // Called at the end of every SleepUntil, once time has moved (a key typed
  // during a countdown, say).
  std::function<void()> on_sleep;
  int waits = 0;
  int sleeps = 0;
  int hand_ons = 0;
  // Waits for ever that nothing ended: a real program would hang there.
  int endless_waits = 0;
  std::vector<int> watched;

 private:
  void FlushAll() {
    if (console_ != nullptr) console_->Flush();
    for (auto& flush : flushers_) flush();
  }

  void MoveTo(TimePoint deadline) {
    if (deadline == kForever) {
      ++endless_waits;
      return;
    }
    if (deadline <= now_) return;
    auto step = deadline - now_;
    now_ = deadline;
    if (clock_ != nullptr)
      clock_->Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(step));
  }

  FakeClock* clock_;
  Console* console_;
  std::vector<std::function<void()>> flushers_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1000);
};

}  // namespace korvash
