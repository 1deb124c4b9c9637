#include <algorithm>
#include <vector>

#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"

namespace korvash {
namespace {

class PosixWaiter : public Waiter {
 public:
  explicit PosixWaiter(Console& console) : console_(console) {}

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  void Watch(int fd, short events) override {
    for (auto& w : watched_) {
      if (w.fd == fd) {
        w.events = events;
        return;
      }
    }
    watched_.push_back({fd, events, 0});
  }

  void Unwatch(int fd) override {
    std::erase_if(watched_, [fd](const struct pollfd& w) { return w.fd == fd; });
  }

  void Flush() override {
    for (auto& flush : flushers_) flush();
    console_.Flush();
  }
  void HandOnOutput() override { FlushBeforeWait(); }
  void AddFlusher(std::function<void()> flush) override { flushers_.push_back(std::move(flush)); }
  void AddFlushDue(FlushDue due) override { flush_dues_.push_back(std::move(due)); }

  void WaitUntil(TimePoint deadline) override {
    CountWait();
    FlushBeforeWait();
    if (auto key_deadline = console_.KeyDeadline()) deadline = std::min(deadline, *key_deadline);
    for (auto& due : flush_dues_) {
      if (auto by = due()) deadline = std::min(deadline, *by);
    }
    std::vector<struct pollfd> fds = watched_;
    const int console_fd = console_.InputFd();
    if (console_fd >= 0) fds.push_back({console_fd, POLLIN, 0});
    Block(fds, deadline);
    if (console_fd >= 0 && fds[watched_.size()].revents != 0) console_.Serve();
    last_ = std::move(fds);
  }

  bool WasReady(int fd) const override {
    for (const struct pollfd& p : last_) {
      if (p.fd == fd) return p.revents != 0;
    }
    return false;
  }

  void SleepUntil(TimePoint deadline) override {
    CountWait();
    FlushBeforeWait();
    std::vector<struct pollfd> fds;
    Block(fds, deadline);
    last_.clear();
  }

 private:
  // The caller's line first: a remote caller waits on the other end of it
  // for an echo, the operator's screen is beside the machine.  The screen's
  // output is written while the program waits.
  void FlushBeforeWait() {
    for (auto& flush : flushers_) flush();
    console_.BeforeWait();
  }

  // Polls until one of `fds` or the signal pipe is ready or the deadline
  // passes; a poll that ends early for nothing (EINTR) is resumed.
  void Block(std::vector<struct pollfd>& fds, TimePoint deadline) {
    int signal_fd = SignalWakeFd();
    if (signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
    for (;;) {
      int timeout = sys::PollTimeoutMs(Now(), deadline);
      auto ready = sys::Poll(fds, timeout);
      if (ready.is_error()) return;  // nothing to wait on that poll() accepts
      if (ready.value() > 0) {
        if (signal_fd >= 0 && fds.back().revents != 0) DrainSignalWakeFd();
        return;
      }
      if (timeout == 0 || Now() >= deadline) return;
      // EINTR: a signal's byte is in the pipe and the next poll sees it.
    }
  }

  Console& console_;
  std::vector<struct pollfd> watched_;
  std::vector<struct pollfd> last_;  // of the last wait, with what was ready
  std::vector<std::function<void()>> flushers_;
  std::vector<FlushDue> flush_dues_;
};

}  // namespace

std::unique_ptr<Waiter> MakePosixWaiter(Console& console) {
  return std::make_unique<PosixWaiter>(console);
}

}  // namespace korvash
