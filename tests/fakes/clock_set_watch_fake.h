// The watch on the system clock's setting, for tests that must not set the
// machine's clock: a descriptor that a real wait can poll (a pipe's read
// end), made readable by SetClock(), after which a read fails with
// ECANCELED once, as a timer armed with TFD_TIMER_CANCEL_ON_SET does when
// the system clock is set; Expire() stands for the timer's far moment (a
// read then gives one expiration).  Otherwise a read finds nothing
// (EAGAIN).  Install() puts its three hooks into SystemClockHooks.  It may
// be set from another thread than the one that reads it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/clock/clock_system.h"

namespace korvash {

class FakeClockSetWatch {
 public:
  FakeClockSetWatch() {
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
  }
  ~FakeClockSetWatch() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  FakeClockSetWatch(const FakeClockSetWatch&) = delete;
  FakeClockSetWatch& operator=(const FakeClockSetWatch&) = delete;

  void SetClock() { Signal(cancelled_); }
  void Expire() { Signal(expired_); }

  void Install(SystemClockHooks& hooks) {
    hooks.open_set_watch = [this]() -> ErrorOr<int> {
      ++opens;
      ++arms;
      const int fd = ::dup(pipe_[0]);  // the clock closes it
      if (fd < 0) return Error::FromErrno(errno, "dup");
      return fd;
    };
    hooks.read_set_watch = [this](int) -> ErrorOr<uint64_t> {
      ++reads;
      char drained[16];
      while (::read(pipe_[0], drained, sizeof drained) > 0) {
      }
      if (cancelled_.exchange(false)) return Error::FromErrno(ECANCELED, "read of a timer");
      if (expired_.exchange(false)) return uint64_t{1};
      return Error::FromErrno(EAGAIN, "read of a timer");
    };
    hooks.arm_set_watch = [this](int) -> ErrorOr<void> {
      ++arms;
      return {};
    };
  }

  // The descriptor the watch gives (a copy of it is what the clock holds).
  int fd() const { return pipe_[0]; }

  std::atomic<int> opens{0}, reads{0}, arms{0};

 private:
  void Signal(std::atomic<bool>& what) {
    what = true;
    (void)!::write(pipe_[1], "x", 1);
  }

  int pipe_[2] = {-1, -1};
  std::atomic<bool> cancelled_{false}, expired_{false};
};

}  // namespace korvash
