// Wrappers over the clocks: the coarse monotonic clock (the time of the
// last timer tick, a few milliseconds apart, read for a fraction of what a
// precise reading costs), the real-time clock and the local time zone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"

namespace korvash::sys {

// Nanoseconds on the coarse monotonic clock; the same value until the next
// tick.
int64_t CoarseMonotonicNanoseconds();
ErrorOr<struct timespec> ClockGetTime(clockid_t clock);
ErrorOr<void> ClockSetTime(clockid_t clock, const struct timespec& time);

// A descriptor that becomes readable when the real-time clock is set (a
// timerfd on CLOCK_REALTIME armed far ahead with TFD_TIMER_CANCEL_ON_SET),
// and arming it again (after its far moment, or after the clock was set).
ErrorOr<int> OpenClockSetWatch();
ErrorOr<void> ArmClockSetWatch(int fd);
// Reads a timer's descriptor without waiting: its expirations; EAGAIN when
// there are none, ECANCELED when a watch's clock was set.
ErrorOr<uint64_t> ReadTimer(int fd);

// A descriptor that becomes readable at a moment of the steady clock (a
// timerfd on CLOCK_MONOTONIC, which std::chrono::steady_clock reads), for a
// wait that polls it with other descriptors.  SetDeadlineTimer arms it for
// `at` (a moment past: at once) or, with none, disarms it; TakeDeadlineTimer
// reads it without waiting and tells whether the moment came.
ErrorOr<int> OpenDeadlineTimer();
ErrorOr<void> SetDeadlineTimer(int fd, std::optional<std::chrono::steady_clock::time_point> at);
bool TakeDeadlineTimer(int fd);

// localtime_r and mktime (TZ honoured; mktime decides daylight saving time).
ErrorOr<struct tm> LocalTimeOf(time_t seconds);
ErrorOr<time_t> MakeLocalTime(struct tm fields);

// A flag that goes up by itself within a tick of the coarse monotonic clock
// after it was lowered: "has a tick passed since then?" for the price of one
// load, where even the coarse clock is too dear to read (an 8250 modem
// status read for every byte sent).  A thread of its own, started at the
// first Lower(), sleeps a tick at a time and raises the flag at the end of
// each; it goes on to the next tick while the flag was lowered during the
// last one, and otherwise waits until a lowering wakes it.  So a program
// that keeps lowering the flag (a look at the line after every wait, or
// every tick while it sends) lowers it for the price of two stores, and
// the thread never wakes while nobody lowers it.  The thread has every
// signal blocked; the flag's owner is one thread.
class TickFlag {
 public:
  TickFlag() = default;
  ~TickFlag();
  TickFlag(const TickFlag&) = delete;
  TickFlag& operator=(const TickFlag&) = delete;

  bool up() const { return up_.load(std::memory_order_relaxed); }
  void Raise() { up_.store(true, std::memory_order_relaxed); }
  // Down until a tick of the coarse clock has passed, at most.
  void Lower();

 private:
  void Run();

  std::atomic<bool> up_{true};
  // Lowerings so far, counted by the owner: the thread tells by it whether
  // the flag was lowered during its last tick.
  std::atomic<uint64_t> lowerings_{0};
  std::atomic<bool> parked_{true};  // the thread waits for armed_ (or has not started)
  std::mutex mutex_;
  std::condition_variable armed_changed_;
  bool armed_ = false;  // under mutex_
  bool stop_ = false;   // under mutex_
  std::thread thread_;
};

}  // namespace korvash::sys
