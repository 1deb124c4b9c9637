// The program's one blocking wait.
//
// Everything that waits (for a key, for the caller's line, for a second to
// pass) waits here: WaitUntil() flushes the buffered output, then blocks in
// poll() on the console's keyboard, the signal self-pipe and the watched
// descriptors until one of them is ready or the deadline passes.  It also
// wakes at the console's KeyDeadline, when a lone Escape is due.  Nothing
// busy-waits: a descriptor that stays ready (unread input, a hang-up) ends
// every wait at once, so read it, or Unwatch it, before waiting again.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvash {

class Console;

class Waiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr TimePoint kForever = TimePoint::max();

  virtual ~Waiter() = default;

  // The waiter's monotonic time, in which deadlines are given.
  virtual TimePoint Now() const = 0;

  // A descriptor whose readiness for `events` ends a wait (the caller's line).
  virtual void Watch(int fd, short events = POLLIN) = 0;
  virtual void Unwatch(int fd) = 0;
  // Output to flush before every wait, besides the console's.
  virtual void AddFlusher(std::function<void()> flush) = 0;
  // A moment by which the flushers want to run again though nothing else
  // happens (asked after flushing, before each wait); nothing: none.
  using FlushDue = std::function<std::optional<TimePoint>()>;
  virtual void AddFlushDue(FlushDue due) { (void)due; }
  // Flushes what a wait would flush (the caller's line first, then the
  // console), without waiting: before the program hands the terminal to a
  // child that may run for long.
  virtual void Flush() = 0;
  // Does what a wait does first, without waiting: the flushers' output
  // (the caller's line) is written and the console's handed on
  // (Console::BeforeWait).  For an echo that is complete before the work
  // that leads to the next wait.
  virtual void HandOnOutput() = 0;

  // Flushes (the console's output is handed on, Console::BeforeWait, and
  // written while the wait blocks), then blocks until something is ready
  // or `deadline` passes
  // (returns at once when it has passed).  A signal that arrives wakes one
  // wait; it stays pending for TakePendingSignal().
  virtual void WaitUntil(TimePoint deadline) = 0;
  void WaitFor(std::chrono::nanoseconds duration) { WaitUntil(Now() + duration); }

  // Flushes, then sleeps until `deadline` whatever input arrives; only a
  // newly arrived signal ends the sleep early.
  virtual void SleepUntil(TimePoint deadline) = 0;

  // Whether the last wait ended with `fd` (a watched descriptor) ready.
  virtual bool WasReady(int) const { return false; }

  // How many waits and sleeps have begun: a check that is cheap between
  // waits tells by it whether the program waited since it last asked.
  uint64_t wait_count() const { return wait_count_; }

 protected:
  // Every WaitUntil and SleepUntil calls it first.
  void CountWait() { ++wait_count_; }

 private:
  uint64_t wait_count_ = 0;
};

// The real waiter over `console` (which must outlive it) and the signal
// self-pipe, when the signal handlers are installed.
std::unique_ptr<Waiter> MakePosixWaiter(Console& console);

}  // namespace korvash
