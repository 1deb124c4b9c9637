#include "platform/line/lent_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "platform/line/link_posix.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"

namespace korvash {

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// What is forwarded of a finished child's output, at most.
constexpr size_t kRelayDrainLimit = 4 * 1024 * 1024;
// How often a serial device's carrier is looked at while a child has it.
constexpr int kCarrierCheckMs = 1000;
// The poll() event of a socket whose peer has closed its side, where the
// system has one (a hang-up is seen then without reading).
#ifdef POLLRDHUP
constexpr short kPeerClosed = POLLRDHUP;
#else
constexpr short kPeerClosed = 0;
#endif

// The signal wake-up was readable: whether it tells of a signal not yet
// taken (a wake-up left over from one already taken is emptied).
bool SignalArrived() {
  DrainSignalWakeFd();
  return SignalPending();
}

// While the line is lent, the bytes the caller has not taken yet are
// looked at now and then: the same number, not nought, for the whole limit
// is a caller who takes nothing (he stopped reading, and the child is
// blocked in its send), who is hung up as one who went.
class CallerStall {
 public:
  explicit CallerStall(const StreamLink& link)
      : link_(link),
        limit_(link.lent_stall_limit()),
        interval_(std::max(limit_ / 6, std::chrono::milliseconds(10))),
        since_(SteadyClock::now()),
        next_look_(since_ + interval_) {}

  // The wait until the next look, for poll().
  int TimeoutMs() const { return sys::PollTimeoutMs(SteadyClock::now(), next_look_); }

  bool Stalled() {
    const auto now = SteadyClock::now();
    if (now < next_look_) return false;
    next_look_ = now + interval_;
    auto unsent = sys::UnsentBytes(link_.out_fd());
    const size_t waiting = unsent.is_error() ? 0 : unsent.value();
    if (waiting == 0 || waiting != unsent_) {
      unsent_ = waiting;
      since_ = now;
      return false;
    }
    return now - since_ >= limit_;
  }

 private:
  const StreamLink& link_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds interval_;
  size_t unsent_ = 0;
  SteadyClock::time_point since_;
  SteadyClock::time_point next_look_;
};

}  // namespace

LentRawLine::LentRawLine(StreamLink& link, int in, int out) : link_(link), in_(in), out_(out) {
  for (int fd : {in, out}) {
    auto flags = sys::GetStatusFlags(fd);
    if (!flags.is_error() && (flags.value() & O_NONBLOCK)) {
      (void)sys::SetStatusFlags(fd, flags.value() & ~O_NONBLOCK);
      saved_.push_back({fd, flags.value()});
    }
    if (in == out) break;
  }
  link_.SetLent(true);
}

LentRawLine::~LentRawLine() {
  for (const auto& saved : saved_) (void)sys::SetStatusFlags(saved.fd, saved.flags);
  link_.SetLent(false);
  // The caller went while the child had the line: the link is hung up as
  // when the program itself finds the caller gone.  A serial device keeps
  // its line, whose carrier tells the rest.
  if (caller_gone_ && !link_.has_modem_lines()) link_.HangUp(std::chrono::milliseconds(0));
}

LentLineEnd LentRawLine::Carry(int child_end_fd) {
  if (SignalPending()) return LentLineEnd::kSignal;
  CallerStall stall(link_);
  for (;;) {
    if (!link_.Connected()) {
      caller_gone_ = true;
      return LentLineEnd::kCallerGone;
    }
    const short hang_up_events = link_.in_socket() ? kPeerClosed : 0;
    std::vector<struct pollfd> fds{{child_end_fd, POLLIN, 0}, {link_.in_fd(), hang_up_events, 0}};
    if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
    int timeout = stall.TimeoutMs();
    if (link_.has_modem_lines()) timeout = std::min(timeout, kCarrierCheckMs);
    if (sys::Poll(fds, timeout).is_error()) return LentLineEnd::kSignal;
    if (stall.Stalled()) {
      // Hung up here, a serial device too: its carrier may stay up.
      link_.HangUp(std::chrono::milliseconds(0));
      continue;
    }
    if (fds.size() > 2 && fds[2].revents != 0 && SignalArrived()) return LentLineEnd::kSignal;
    if (fds[0].revents != 0) return LentLineEnd::kChildEnded;
    if (fds[1].revents != 0) {
      caller_gone_ = true;
      return LentLineEnd::kCallerGone;
    }
    if (link_.has_modem_lines() && !link_.Status().carrier) {
      caller_gone_ = true;
      return LentLineEnd::kCallerGone;
    }
  }
}

LentTelnetLine::LentTelnetLine(StreamLink& link, TelnetCodec& codec, std::array<int, 2> pair)
    : link_(link), relay_(codec), ours_(pair[0]), child_(pair[1]), chunk_(kReadChunk) {
  link_.SetLent(true);
}

LentTelnetLine::~LentTelnetLine() {
  // The child has ended (or never ran); the program's copy of its end goes,
  // so that all the child wrote is in the pair, and that is forwarded.
  sys::Close(child_);
  link_.SetLent(false);
  Drain();
  sys::Close(ours_);
}

void LentTelnetLine::Drain() {
  size_t drained = 0;
  while (link_.Connected() && drained < kRelayDrainLimit) {
    auto got = sys::RecvNow(ours_, chunk_.data(), chunk_.size());
    if (got.is_error() || !got.value() || *got.value() == 0) break;
    drained += *got.value();
    link_.Send(std::span<const uint8_t>(chunk_.data(), *got.value()));
  }
  link_.Flush();
}

LentLineEnd LentTelnetLine::Carry(int child_end_fd) {
  if (SignalPending()) return LentLineEnd::kSignal;
  const LinkOutbox& out = link_.outbox();
  CallerStall stall(link_);
  for (;;) {
    if (stall.Stalled()) link_.HangUp(std::chrono::milliseconds(0));
    if (!link_.Connected()) {
      // The caller hung up: the child's input ends and its writes fail.
      (void)sys::Shutdown(ours_, SHUT_RDWR);
      relay_.ProgramGone();
      return LentLineEnd::kCallerGone;
    }
    std::span<const uint8_t> to_child = relay_.ToProgram();
    std::vector<struct pollfd> fds{{child_end_fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    short ours_events = 0;
    if (child_output_open_ && (out.pending() < kLinkSendCapacity || out.stalled)) {
      ours_events |= POLLIN;
    }
    if (!to_child.empty()) ours_events |= POLLOUT;
    if (ours_events != 0) fds[1] = {ours_, ours_events, 0};
    // While the child's backlog is full the caller's bytes wait in the
    // socket, but a caller who hangs up is still seen.
    short line_events = relay_.TakesFromCaller() ? POLLIN : kPeerClosed;
    if (out.pending() > 0) line_events |= POLLOUT;
    fds[2] = {link_.in_fd(), line_events, 0};
    if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
    int timeout = stall.TimeoutMs();
    if (out.pending() > 0 && !out.stalled) {
      timeout = std::min(timeout, sys::PollTimeoutMs(SteadyClock::now(), link_.StallDeadline()));
    }
    if (sys::Poll(fds, timeout).is_error()) return LentLineEnd::kSignal;
    if (fds.size() > 3 && fds[3].revents != 0 && SignalArrived()) return LentLineEnd::kSignal;
    if (fds[0].revents != 0) return LentLineEnd::kChildEnded;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      auto got = sys::RecvNow(ours_, chunk_.data(), chunk_.size());
      if (got.is_error() || (got.value() && *got.value() == 0)) {
        child_output_open_ = false;
      } else if (got.value()) {
        std::span<const uint8_t> piece(chunk_.data(), *got.value());
        if (out.stalled && out.pending() + piece.size() * 2 > kLinkSendCapacity) {
          link_.CountDropped(piece.size());  // nobody takes it: the child must not block
        } else {
          link_.Queue(
              [&](std::vector<uint8_t>& to_caller) { TelnetRelay::FromProgram(piece, to_caller); });
        }
        link_.WriteSome();
      }
    }
    if (!to_child.empty() && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR))) {
      auto sent = sys::SendNow(ours_, to_child.data(), to_child.size());
      if (sent.is_error()) {
        relay_.ProgramGone();
      } else if (sent.value()) {
        relay_.ProgramTook(*sent.value());
      }
    }
    if (!(line_events & POLLIN) && (fds[2].revents & (kPeerClosed | POLLHUP | POLLERR))) {
      link_.HangUp(std::chrono::milliseconds(0));
      continue;
    }
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      size_t n = link_.ReadRaw(chunk_.data(), chunk_.size());
      if (n > 0) {
        link_.Queue([&](std::vector<uint8_t>& to_caller) {
          relay_.FromCaller(std::span<const uint8_t>(chunk_.data(), n), to_caller);
        });
      }
    }
    if (fds[2].revents & POLLOUT) link_.WriteSome();
    link_.CheckStall();
  }
}

}  // namespace korvash
