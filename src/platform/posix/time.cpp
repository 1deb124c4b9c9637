#include "platform/posix/time.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvash::sys {

int64_t CoarseMonotonicNanoseconds() {
  struct timespec now = {0, 0};
#ifdef CLOCK_MONOTONIC_COARSE
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
#endif
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  // Widened before the multiplication: with a 32-bit tv_sec, 3 seconds would already overflow at
  // 3,000,000,000.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TickFlag::~TickFlag() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  armed_changed_.notify_one();
  thread_.join();
}

void TickFlag::Lower() {
  up_.store(false, std::memory_order_relaxed);
  lowerings_.store(lowerings_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
  // A thread that ticks sees this lowering at the end of its tick, or sees
  // it before it parks (it looks again after saying so): no call here.
  if (!parked_.load(std::memory_order_seq_cst)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  if (!thread_.joinable()) {
    // Signals are the program's: the thread starts with all of them
    // blocked (it inherits the mask in force here).
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  } else {
    armed_changed_.notify_one();
  }
}

void TickFlag::Run() {
  struct timespec tick = {0, 4'000'000};
#ifdef CLOCK_MONOTONIC_COARSE
  if (::clock_getres(CLOCK_MONOTONIC_COARSE, &tick) != 0) tick = {0, 4'000'000};
#endif
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    armed_changed_.wait(lock, [this] { return armed_ || stop_; });
    if (stop_) return;
    armed_ = false;
    parked_.store(false, std::memory_order_seq_cst);
    lock.unlock();
    for (;;) {
      const uint64_t seen = lowerings_.load(std::memory_order_seq_cst);
      // A whole tick from now, whatever the coarse clock shows (it may lag
      // behind by more than a tick on a tickless machine).
      struct timespec left = tick;
      while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
      }
      up_.store(true, std::memory_order_seq_cst);
      lock.lock();
      if (stop_) return;
      lock.unlock();
      if (lowerings_.load(std::memory_order_seq_cst) != seen) continue;
      // Nobody lowered the flag during the tick: park, unless a lowering
      // came before it could see that the thread parks.
      parked_.store(true, std::memory_order_seq_cst);
      if (lowerings_.load(std::memory_order_seq_cst) == seen) break;
      parked_.store(false, std::memory_order_seq_cst);
    }
    lock.lock();
  }
}

ErrorOr<void> ArmClockSetWatch(int fd) {
  struct timespec now = {0, 0};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  struct itimerspec far = {};
  far.it_value.tv_sec = now.tv_sec + 10 * 365 * 86'400;  // ten years on
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
    return Error::FromErrno(errno, "timerfd_settime");
  }
  return {};
}

ErrorOr<int> OpenClockSetWatch() {
  const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "timerfd_create");
  if (auto armed = ArmClockSetWatch(fd); armed.is_error()) {
    ::close(fd);
    return armed.release_error();
  }
  return fd;
}

ErrorOr<uint64_t> ReadTimer(int fd) {
  uint64_t expirations = 0;
  ssize_t n;
  do {
    n = ::read(fd, &expirations, sizeof expirations);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno, "read of a timer");
  return expirations;
}

ErrorOr<int> OpenDeadlineTimer() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "timerfd_create");
  return fd;
}

ErrorOr<void> SetDeadlineTimer(int fd, std::optional<std::chrono::steady_clock::time_point> at) {
  struct itimerspec when = {};
  if (at) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch());
    // A moment at or before the clock's start would disarm the timer.
    const int64_t nanoseconds = std::max<int64_t>(since.count(), 1);
    when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  }
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    return Error::FromErrno(errno, "timerfd_settime");
  }
  return {};
}

bool TakeDeadlineTimer(int fd) {
  return !ReadTimer(fd).is_error();
}

ErrorOr<struct timespec> ClockGetTime(clockid_t clock) {
  struct timespec now;
  if (::clock_gettime(clock, &now) != 0) return Error::FromErrno(errno, "clock_gettime");
  return now;
}

ErrorOr<void> ClockSetTime(clockid_t clock, const struct timespec& time) {
  if (::clock_settime(clock, &time) != 0) return Error::FromErrno(errno, "clock_settime");
  return {};
}

ErrorOr<struct tm> LocalTimeOf(time_t seconds) {
  struct tm fields;
  if (::localtime_r(&seconds, &fields) == nullptr) return Error::FromErrno(errno, "localtime_r");
  return fields;
}

ErrorOr<time_t> MakeLocalTime(struct tm fields) {
  fields.tm_isdst = -1;
  errno = 0;
  time_t seconds = ::mktime(&fields);
  // -1 is also the valid result for one second before the epoch, so only errno, cleared before the
  // call, marks a failure.
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    return Error::FromErrno(errno, "mktime");
  }
  return seconds;
}

}  // namespace korvash::sys
