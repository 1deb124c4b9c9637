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
  up_.store(false, std::memory_order_seq_cst);
  // A thread in its sleep raises the flag at its end anyway, at most a
  // tick early for this lowering: one look more, and no call here.
  if (sleeping_.load(std::memory_order_seq_cst)) return;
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
  struct timespec resolution = {0, 0};
#ifdef CLOCK_MONOTONIC_COARSE
  if (::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) resolution = {0, 4'000'000};
#endif
  const int64_t tick = static_cast<int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    armed_changed_.wait(lock, [this] { return armed_ || stop_; });
    if (stop_) return;
    armed_ = false;
    sleeping_.store(true, std::memory_order_seq_cst);
    lock.unlock();
    // The coarse clock shows the last tick: the next one is a tick later.
    const int64_t next = CoarseMonotonicNanoseconds() + tick;
    struct timespec until = {static_cast<time_t>(next / 1'000'000'000),
                             static_cast<long>(next % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    // Awake before the flag goes up: a lowering in between then arms the
    // thread again or is undone by this raise, never lost.
    sleeping_.store(false, std::memory_order_seq_cst);
    up_.store(true, std::memory_order_seq_cst);
    lock.lock();
  }
}

namespace {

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

}  // namespace

ErrorOr<int> OpenClockSetWatch() {
  const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "timerfd_create");
  if (auto armed = ArmClockSetWatch(fd); armed.is_error()) {
    ::close(fd);
    return armed.release_error();
  }
  return fd;
}

bool TakeClockSet(int fd) {
  uint64_t expirations = 0;
  ssize_t n;
  do {
    n = ::read(fd, &expirations, sizeof expirations);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) return false;
  // ECANCELED (the clock was set) or the far moment: arm it again.
  (void)ArmClockSetWatch(fd);
  return true;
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
  uint64_t expirations = 0;
  ssize_t n;
  do {
    n = ::read(fd, &expirations, sizeof expirations);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof expirations);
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
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    return Error::FromErrno(errno, "mktime");
  }
  return seconds;
}

}  // namespace korvash::sys
