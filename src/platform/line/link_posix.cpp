// The caller's line on POSIX descriptors: inherited sockets and terminals,
// standard input and output, a serial device, and one accepted TCP caller.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/line/link.h"
#include "platform/line/link_outbox.h"
#include "platform/line/link_telnet.h"
#include "platform/line/telnet_relay.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"
#include "platform/posix/terminal.h"

namespace korvash {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr size_t kReadChunk = 16 * 1024;
// The most a telnet line decodes at once.
constexpr size_t kReceiveChunk = 64 * 1024;
// Framing doubles at most every byte, so a piece of this size always fits a
// queue that has this much room twice over.
constexpr size_t kSendPiece = 4 * 1024;
// What the relay forwards of a finished child's output, at most.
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

class SystemModemLinesImpl : public ModemLines {
 public:
  ErrorOr<int> Get(int fd) override { return sys::ModemBits(fd); }
  ErrorOr<void> Raise(int fd, int bits) override { return sys::RaiseModemBits(fd, bits); }
  ErrorOr<void> Drop(int fd, int bits) override { return sys::DropModemBits(fd, bits); }
};

// Descriptor status flags the line changed (O_NONBLOCK on a pipe or terminal
// shared with the parent): put back by the link, and at exit should the
// program end without destroying it.
struct FlagSlot {
  std::atomic<int> fd{-1};
  int flags = 0;
};
FlagSlot g_flag_slots[4];
bool g_flag_atexit = false;

void RestoreFlagSlots() {
  for (FlagSlot& slot : g_flag_slots) {
    int fd = slot.fd.exchange(-1);
    if (fd >= 0) (void)sys::SetStatusFlags(fd, slot.flags);
  }
}

void RememberFlags(int fd, int flags) {
  if (!g_flag_atexit) {
    std::atexit(RestoreFlagSlots);
    g_flag_atexit = true;
  }
  for (FlagSlot& slot : g_flag_slots) {
    if (slot.fd.load() < 0) {
      slot.flags = flags;
      slot.fd.store(fd);
      return;
    }
  }
}

void ForgetFlags(int fd) {
  for (FlagSlot& slot : g_flag_slots) {
    int expected = fd;
    if (slot.fd.compare_exchange_strong(expected, -1)) return;
  }
}

// The signal wake-up was readable: whether it tells of a signal not yet
// taken (a wake-up left over from one already taken is emptied).
bool SignalArrived() {
  DrainSignalWakeFd();
  return SignalPending();
}

int MillisecondsUntil(TimePoint deadline) {
  auto now = SteadyClock::now();
  if (deadline <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<int64_t>(left, 24 * 3600 * 1000));
}

class StreamLink;

// The line lent to a transfer program on a raw link: the descriptors
// themselves, in blocking mode while the child has them.
class LentRawLine : public LentLine {
 public:
  LentRawLine(StreamLink& link, int in, int out);
  ~LentRawLine() override;
  int input_fd() const override { return in_; }
  int output_fd() const override { return out_; }
  LentLineEnd Carry(int child_end_fd) override;

 private:
  struct Saved {
    int fd;
    int flags;
  };
  StreamLink& link_;
  int in_;
  int out_;
  std::vector<Saved> saved_;
  bool caller_gone_ = false;
};

// The line lent on a telnet link: one end of a socket pair for the child,
// the other relayed to and from the caller by Carry().
class LentTelnetLine : public LentLine {
 public:
  LentTelnetLine(StreamLink& link, TelnetCodec& codec, std::array<int, 2> pair);
  ~LentTelnetLine() override;
  int input_fd() const override { return child_; }
  int output_fd() const override { return child_; }
  LentLineEnd Carry(int child_end_fd) override;

 private:
  StreamLink& link_;
  TelnetRelay relay_;
  int ours_;
  int child_;
  bool child_output_open_ = true;
};

class StreamLink : public Link {
 public:
  StreamLink(LineAddress address, LinkOptions options)
      : address_(std::move(address)),
        options_(std::move(options)),
        modem_(options_.modem_lines != nullptr ? *options_.modem_lines : SystemModemLines()),
        out_(address_.telnet()) {
    // Fixed buffers: one that grew would leave received bytes behind in the
    // memory it gave up, where WipeReceived cannot reach them.
    scratch_.reserve(kReceiveChunk);
    decoded_.reserve(kReceiveChunk);
  }

  ~StreamLink() override {
    if (state_ == State::kConnected) FlushWithin(options_.hangup_drain);
    RestoreDescriptors();
    if (own_fd_ && in_fd_ >= 0) sys::Close(in_fd_);
    sys::Close(listener_);
    sys::Close(quiet_read_);
    sys::Close(quiet_write_);
  }

  ErrorOr<void> Open() override {
    if (state_ != State::kClosed) return {};
    switch (address_.kind) {
      case LineAddress::Kind::kTelnetFd:
      case LineAddress::Kind::kFd:
        if (sys::GetStatusFlags(address_.fd).is_error()) {
          return Error::Message("KORVASH_LINE: descriptor " + std::to_string(address_.fd) +
                                " is not open");
        }
        return Attach(address_.fd, address_.fd, false);
      case LineAddress::Kind::kStdio:
        return Attach(0, 1, false);
      case LineAddress::Kind::kTty: {
        int fd = TRY(sys::Open(address_.path, O_RDWR | O_NOCTTY | O_NONBLOCK));
        if (!sys::IsATty(fd)) {
          sys::Close(fd);
          return Error::Message("KORVASH_LINE: " + address_.path + " is not a terminal");
        }
        return Attach(fd, fd, true);
      }
      case LineAddress::Kind::kTelnetListen:
      case LineAddress::Kind::kListen:
        return WaitForCaller();
    }
    return {};
  }

  bool Connected() const override { return state_ == State::kConnected; }

  size_t Receive(std::span<uint8_t> buffer) override {
    if (lent_ || state_ != State::kConnected || buffer.empty()) return 0;
    if (!codec_) return ReadRaw(buffer.data(), buffer.size());
    scratch_.resize(std::min(buffer.size(), kReceiveChunk));
    size_t n = ReadRaw(scratch_.data(), scratch_.size());
    if (n == 0) return 0;
    decoded_.clear();
    size_t before = out_.tail().size();
    TimePoint queued = QueueTime();
    codec_->Receive(std::span<const uint8_t>(scratch_.data(), n), decoded_, out_.tail());
    out_.Appended(before, queued);
    std::copy(decoded_.begin(), decoded_.end(), buffer.begin());
    return decoded_.size();
  }

  void WipeReceived() override {
    for (std::vector<uint8_t>* buffer : {&scratch_, &decoded_}) {
      buffer->resize(buffer->capacity());
      std::fill(buffer->begin(), buffer->end(), uint8_t{0});
      buffer->clear();
    }
  }

  bool WaitForInput(std::chrono::milliseconds timeout) override {
    if (lent_ || state_ != State::kConnected) return false;
    std::vector<struct pollfd> fds{{in_fd_, POLLIN, 0}};
    if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
    auto ready = sys::Poll(fds, static_cast<int>(timeout.count()));
    return !ready.is_error() && fds[0].revents != 0;
  }

  void Send(std::span<const uint8_t> bytes) override {
    if (lent_ || state_ != State::kConnected) return;
    SendPieces(bytes);
  }

  void Flush() override {
    if (lent_ || state_ != State::kConnected) return;
    FlushWithin(std::nullopt);
  }

  size_t SendRoom(std::chrono::milliseconds wait) override {
    if (lent_ || state_ != State::kConnected) return kLinkSendCapacity;
    // With half the queue free there is room enough: the queue is written
    // when it fills or at the next wait, not at every question.
    if (out_.pending() > kLinkSendCapacity / 2) WriteSome();
    // A stalled peer is not waited for: what it would not take goes, so
    // that a sender asking for room does not ask for ever.
    if (out_.stalled && out_.pending() > kLinkSendCapacity / 2) out_.DropPending();
    if (out_.pending() > kLinkSendCapacity / 2 && wait.count() > 0 && !out_.stalled) {
      TimePoint until = std::min(SteadyClock::now() + wait, out_.deadline(options_.stall_limit));
      if (WaitWritable(until) == Wait::kReady) WriteSome();
      CheckStall();
    }
    return out_.pending() >= kLinkSendCapacity ? 0 : kLinkSendCapacity - out_.pending();
  }

  void DiscardOutput() override {
    size_t n = out_.DropPending();
    out_.dropped -= n;
  }

  uint64_t DroppedOutput() const override { return out_.dropped; }

  ModemStatus Status() override {
    if (state_ != State::kConnected) return {};
    if (has_modem_lines_) {
      auto bits = modem_.Get(in_fd_);
      if (!bits.is_error()) {
        int b = bits.value();
        return {(b & TIOCM_CAR) != 0, (b & TIOCM_CTS) != 0, (b & TIOCM_DSR) != 0,
                (b & TIOCM_RNG) != 0};
      }
      NoModemLines(bits.error());
    }
    return {true, true, true, false};
  }

  void SetDtr(bool raise) override {
    if (state_ != State::kConnected) return;
    if (has_modem_lines_) {
      auto done = raise ? modem_.Raise(in_fd_, TIOCM_DTR) : modem_.Drop(in_fd_, TIOCM_DTR);
      if (!done.is_error()) return;
      NoModemLines(done.release_error());
    }
    if (!raise) HangUp(options_.hangup_drain);
  }

  void SetRts(bool raise) override {
    if (state_ != State::kConnected || !has_modem_lines_) return;
    auto done = raise ? modem_.Raise(in_fd_, TIOCM_RTS) : modem_.Drop(in_fd_, TIOCM_RTS);
    if (done.is_error()) NoModemLines(done.release_error());
  }

  int WaitFd() const override { return in_fd_; }

  ErrorOr<std::unique_ptr<LentLine>> Lend() override {
    if (state_ != State::kConnected) return Error::Message("the caller's line is not connected");
    if (lent_) return Error::Message("the caller's line is already lent");
    FlushWithin(std::nullopt);
    if (state_ != State::kConnected) return Error::Message("the caller's line is not connected");
    if (!codec_) return std::unique_ptr<LentLine>(new LentRawLine(*this, in_fd_, out_fd_));
    auto pair = TRY(sys::StreamSocketPair());
    return std::unique_ptr<LentLine>(new LentTelnetLine(*this, *codec_, pair));
  }

  // --- for the lent line ---

  void SetLent(bool lent) { lent_ = lent; }

  // A raw line while the child has it: nothing is read, only the end of
  // the child, a signal and the caller's hang-up are waited for.
  LentLineEnd CarryRaw(int child_end_fd, bool& caller_gone) {
    if (SignalPending()) return LentLineEnd::kSignal;
    StartStallWatch();
    for (;;) {
      if (state_ != State::kConnected) {
        caller_gone = true;
        return LentLineEnd::kCallerGone;
      }
      const short hang_up_events = in_socket_ ? kPeerClosed : 0;
      std::vector<struct pollfd> fds{{child_end_fd, POLLIN, 0}, {in_fd_, hang_up_events, 0}};
      if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
      int timeout = MillisecondsUntil(stall_.next_look);
      if (has_modem_lines_) timeout = std::min(timeout, kCarrierCheckMs);
      if (sys::Poll(fds, timeout).is_error()) return LentLineEnd::kSignal;
      if (CallerStalled()) {
        HangUp(std::chrono::milliseconds(0));
        continue;
      }
      if (fds.size() > 2 && fds[2].revents != 0 && SignalArrived()) return LentLineEnd::kSignal;
      if (fds[0].revents != 0) return LentLineEnd::kChildEnded;
      if (fds[1].revents != 0) {
        caller_gone = true;
        return LentLineEnd::kCallerGone;
      }
      if (has_modem_lines_ && !Status().carrier) {
        caller_gone = true;
        return LentLineEnd::kCallerGone;
      }
    }
  }

  // A telnet line while the child has it: the child's bytes (from `ours`)
  // framed to the caller, the caller's bytes through the relay to the child.
  LentLineEnd CarryTelnet(int ours, int child_end_fd, TelnetRelay& relay, bool& child_output_open) {
    if (SignalPending()) return LentLineEnd::kSignal;
    std::vector<uint8_t> chunk(kReadChunk);
    StartStallWatch();
    for (;;) {
      if (CallerStalled()) HangUp(std::chrono::milliseconds(0));
      if (state_ != State::kConnected) {
        // The caller hung up: the child's input ends and its writes fail.
        (void)sys::Shutdown(ours, SHUT_RDWR);
        relay.ProgramGone();
        return LentLineEnd::kCallerGone;
      }
      std::span<const uint8_t> to_child = relay.ToProgram();
      std::vector<struct pollfd> fds{{child_end_fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      short ours_events = 0;
      if (child_output_open && (out_.pending() < kLinkSendCapacity || out_.stalled)) {
        ours_events |= POLLIN;
      }
      if (!to_child.empty()) ours_events |= POLLOUT;
      if (ours_events != 0) fds[1] = {ours, ours_events, 0};
      // While the child's backlog is full the caller's bytes wait in the
      // socket, but a caller who hangs up is still seen.
      short line_events = relay.TakesFromCaller() ? POLLIN : kPeerClosed;
      if (out_.pending() > 0) line_events |= POLLOUT;
      fds[2] = {in_fd_, line_events, 0};
      if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
      int timeout = MillisecondsUntil(stall_.next_look);
      if (out_.pending() > 0 && !out_.stalled) {
        timeout = std::min(timeout, MillisecondsUntil(out_.deadline(options_.stall_limit)));
      }
      if (sys::Poll(fds, timeout).is_error()) return LentLineEnd::kSignal;
      if (fds.size() > 3 && fds[3].revents != 0 && SignalArrived()) return LentLineEnd::kSignal;
      if (fds[0].revents != 0) return LentLineEnd::kChildEnded;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        auto got = sys::RecvNow(ours, chunk.data(), chunk.size());
        if (got.is_error() || (got.value() && *got.value() == 0)) {
          child_output_open = false;
        } else if (got.value()) {
          std::span<const uint8_t> piece(chunk.data(), *got.value());
          if (out_.stalled && out_.pending() + piece.size() * 2 > kLinkSendCapacity) {
            out_.dropped += piece.size();  // nobody takes it: the child must not block
          } else {
            size_t before = out_.tail().size();
            TimePoint queued = QueueTime();
            TelnetRelay::FromProgram(piece, out_.tail());
            out_.Appended(before, queued);
          }
          WriteSome();
        }
      }
      if (!to_child.empty() && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR))) {
        auto sent = sys::SendNow(ours, to_child.data(), to_child.size());
        if (sent.is_error()) {
          relay.ProgramGone();
        } else if (sent.value()) {
          relay.ProgramTook(*sent.value());
        }
      }
      if (!(line_events & POLLIN) && (fds[2].revents & (kPeerClosed | POLLHUP | POLLERR))) {
        HangUp(std::chrono::milliseconds(0));
        continue;
      }
      if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
        size_t n = ReadRaw(chunk.data(), chunk.size());
        if (n > 0) {
          size_t before = out_.tail().size();
          TimePoint queued = QueueTime();
          relay.FromCaller(std::span<const uint8_t>(chunk.data(), n), out_.tail());
          out_.Appended(before, queued);
        }
      }
      if (fds[2].revents & POLLOUT) WriteSome();
      CheckStall();
    }
  }

  // The child has ended: what it wrote before goes to the caller.
  void DrainRelay(int ours) {
    std::vector<uint8_t> chunk(kReadChunk);
    size_t drained = 0;
    while (state_ == State::kConnected && drained < kRelayDrainLimit) {
      auto got = sys::RecvNow(ours, chunk.data(), chunk.size());
      if (got.is_error() || !got.value() || *got.value() == 0) break;
      drained += *got.value();
      SendPieces(std::span<const uint8_t>(chunk.data(), *got.value()));
    }
    FlushWithin(std::nullopt);
  }

  // The caller went while the child had a raw line: the link is hung up as
  // when the program itself finds the caller gone.  A serial device keeps
  // its line, whose carrier tells the rest.
  void CallerWent() {
    if (!has_modem_lines_) HangUp(std::chrono::milliseconds(0));
  }

 private:
  enum class State { kClosed, kConnected, kHungUp };
  enum class Wait { kReady, kTimeout, kSignal, kFailed };

  ErrorOr<void> Attach(int in, int out, bool own) {
    in_fd_ = in;
    out_fd_ = out;
    own_fd_ = own;
    in_socket_ = sys::IsSocket(in);
    out_socket_ = in == out ? in_socket_ : sys::IsSocket(out);
    TRY(Prepare(in, in_socket_, own));
    if (out != in) TRY(Prepare(out, out_socket_, own));
    if (sys::IsATty(in)) has_modem_lines_ = !modem_.Get(in).is_error();
    if (address_.telnet()) {
      codec_.emplace();
      size_t before = out_.tail().size();
      TimePoint queued = QueueTime();
      codec_->Start(out_.tail());
      out_.Appended(before, queued);
    }
    state_ = State::kConnected;
    return {};
  }

  // Readies one of the line's descriptors: sockets send at once, others are
  // made non-blocking (the old flags kept), terminals are made raw.
  ErrorOr<void> Prepare(int fd, bool socket, bool own) {
    if (socket) {
      (void)sys::SetNoDelay(fd);  // fails on a local socket, which needs nothing
      return {};
    }
    if (!own) {
      int flags = TRY(sys::GetStatusFlags(fd));
      if (!(flags & O_NONBLOCK)) {
        TRY(sys::SetStatusFlags(fd, flags | O_NONBLOCK));
        saved_flags_.push_back({fd, flags});
        RememberFlags(fd, flags);
      }
    }
    if (!sys::IsATty(fd)) return {};
    // Standard input and output on one terminal: its modes are kept once.
    auto status = sys::Fstat(fd);
    for (const auto& saved : saved_modes_) {
      auto other = sys::Fstat(saved.fd);
      if (!status.is_error() && !other.is_error() &&
          status.value().st_rdev == other.value().st_rdev) {
        return {};
      }
    }
    auto modes = TRY(sys::TcGetAttr(fd));
    TRY(sys::TcSetAttr(fd, sys::RawLineModes(modes)));
    saved_modes_.push_back({fd, modes});
    RememberTerminal(fd, modes);
    return {};
  }

  ErrorOr<void> WaitForCaller() {
    if (listener_ < 0) {
      auto addresses = TRY(sys::ResolveListenAddress(address_.host, address_.port));
      Error last;
      for (const auto& address : addresses) {
        auto fd = sys::ListenOn(address, 1);
        if (!fd.is_error()) {
          listener_ = fd.value();
          break;
        }
        last = fd.release_error();
      }
      if (listener_ < 0) return last;
      auto local = TRY(sys::LocalAddress(listener_));
      std::string line = "korvash: listening on " + sys::AddressText(local);
      if (options_.notice) {
        options_.notice(line);
      } else {
        line += '\n';
        (void)sys::WriteAll(2, line.data(), line.size());
      }
    }
    const auto& keys = options_.wait_keys;
    for (;;) {
      // Keys typed meanwhile are read (and dropped) here, never left in
      // the terminal for whatever runs after the program.
      if (keys && keys->take()) {
        return Error::Message("no caller came: the wait was ended at the console");
      }
      std::vector<struct pollfd> fds{{listener_, POLLIN, 0}};
      int signal_fd = SignalWakeFd();
      fds.push_back({signal_fd, POLLIN, 0});
      const int key_fd = keys ? keys->fd() : -1;
      fds.push_back({key_fd, POLLIN, 0});  // a negative descriptor is not polled
      int timeout = -1;
      if (keys) {
        if (auto deadline = keys->deadline()) timeout = MillisecondsUntil(*deadline);
      }
      TRY(sys::Poll(fds, timeout));
      if (fds[1].revents != 0) {
        return Error::Message("no caller came: the wait was ended by a signal");
      }
      if (fds[0].revents == 0) continue;
      auto accepted = TRY(sys::AcceptNow(listener_));
      if (!accepted) continue;
      sys::Close(listener_);
      listener_ = -1;
      return Attach(*accepted, *accepted, true);
    }
  }

  // Raw bytes from the line, without waiting; a line that ended or failed is
  // a caller who hung up.
  size_t ReadRaw(uint8_t* buffer, size_t length) {
    auto got =
        in_socket_ ? sys::RecvNow(in_fd_, buffer, length) : sys::ReadNow(in_fd_, buffer, length);
    if (got.is_error()) {
      HangUp(std::chrono::milliseconds(0));
      return 0;
    }
    if (!got.value()) return 0;
    if (*got.value() == 0) {
      HangUp(std::chrono::milliseconds(0));
      return 0;
    }
    return *got.value();
  }

  // Writes what the descriptor takes now.
  void WriteSome() {
    while (state_ == State::kConnected && out_.pending() > 0) {
      auto sent = out_socket_ ? sys::SendNow(out_fd_, out_.data(), out_.pending())
                              : sys::WriteNow(out_fd_, out_.data(), out_.pending());
      if (sent.is_error()) {
        out_.Clear();
        HangUp(std::chrono::milliseconds(0));
        return;
      }
      if (!sent.value() || *sent.value() == 0) return;
      out_.Written(*sent.value(), SteadyClock::now());
    }
  }

  Wait WaitWritable(TimePoint until) {
    std::vector<struct pollfd> fds{{out_fd_, POLLOUT, 0}};
    if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
    for (;;) {
      auto ready = sys::Poll(fds, MillisecondsUntil(until));
      if (ready.is_error()) return Wait::kFailed;
      if (fds.size() > 1 && fds[1].revents != 0) return Wait::kSignal;
      if (fds[0].revents != 0) return Wait::kReady;
      if (SteadyClock::now() >= until) return Wait::kTimeout;
    }
  }

  // While the line is lent, the bytes the caller has not taken yet are
  // looked at now and then: the same number, not nought, for the whole
  // limit is a caller who takes nothing.
  struct StallWatch {
    size_t unsent = 0;
    TimePoint since{};
    TimePoint next_look{};
  };

  std::chrono::milliseconds StallLookInterval() const {
    return std::max(options_.lent_stall_limit / 6, std::chrono::milliseconds(10));
  }

  void StartStallWatch() {
    const TimePoint now = SteadyClock::now();
    stall_ = StallWatch{0, now, now + StallLookInterval()};
  }

  bool CallerStalled() {
    const TimePoint now = SteadyClock::now();
    if (state_ != State::kConnected || now < stall_.next_look) return false;
    stall_.next_look = now + StallLookInterval();
    auto unsent = sys::UnsentBytes(out_fd_);
    const size_t waiting = unsent.is_error() ? 0 : unsent.value();
    if (waiting == 0 || waiting != stall_.unsent) {
      stall_.unsent = waiting;
      stall_.since = now;
      return false;
    }
    return now - stall_.since >= options_.lent_stall_limit;
  }

  // A peer that has let its time run out: what it did not take is dropped.
  void CheckStall() {
    if (out_.pending() == 0 || out_.stalled) return;
    if (SteadyClock::now() < out_.deadline(options_.stall_limit)) return;
    out_.DropPending();
    out_.stalled = true;
  }

  // The time the peer's time to take the queue starts from: read from the
  // clock only when the queue is empty (otherwise it is not used), so that a
  // driver's byte-by-byte sending costs no clock reading per byte.
  TimePoint QueueTime() const { return out_.pending() == 0 ? SteadyClock::now() : TimePoint{}; }

  void QueueFramed(std::span<const uint8_t> piece) {
    if (codec_) {
      size_t before = out_.tail().size();
      TimePoint queued = QueueTime();
      TelnetCodec::Frame(piece, out_.tail());
      out_.Appended(before, queued);
    } else {
      out_.Append(piece, QueueTime());
    }
  }

  void SendPieces(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && state_ == State::kConnected) {
      auto piece = bytes.first(std::min(bytes.size(), kSendPiece));
      bytes = bytes.subspan(piece.size());
      size_t worst = codec_ ? piece.size() * 2 : piece.size();
      if (out_.pending() + worst > kLinkSendCapacity) {
        WriteSome();
        // The peer sets the pace: wait while it takes bytes, up to its
        // time; a stalled peer is not waited for.
        while (state_ == State::kConnected && !out_.stalled &&
               out_.pending() + worst > kLinkSendCapacity) {
          Wait wait = WaitWritable(out_.deadline(options_.stall_limit));
          if (wait == Wait::kReady) {
            WriteSome();
          } else if (wait == Wait::kTimeout) {
            CheckStall();
          } else {
            break;
          }
        }
        if (state_ != State::kConnected) return;
        if (out_.pending() + worst > kLinkSendCapacity) {
          out_.dropped += piece.size();
          continue;
        }
      }
      QueueFramed(piece);
      if (out_.pending() >= kLinkWriteThreshold) WriteSome();
    }
  }

  // Writes everything queued, waiting while the peer takes it, up to its
  // time (or `within`, when given); a signal for the program ends the wait.
  void FlushWithin(std::optional<std::chrono::milliseconds> within) {
    WriteSome();
    TimePoint end = within ? SteadyClock::now() + *within : TimePoint::max();
    while (state_ == State::kConnected && out_.pending() > 0 && !out_.stalled) {
      TimePoint until = std::min(end, out_.deadline(options_.stall_limit));
      Wait wait = WaitWritable(until);
      if (wait == Wait::kReady) {
        WriteSome();
      } else if (wait == Wait::kTimeout) {
        if (SteadyClock::now() >= end) return;
        CheckStall();
      } else {
        return;
      }
    }
  }

  void NoModemLines(const Error&) {
    // A device without modem lines after all: the carrier is the link's.
    has_modem_lines_ = false;
  }

  // The caller is gone for good: the queue is sent (for at most `drain`),
  // the connection shut down and the descriptors closed; their numbers stay
  // taken by descriptors that never become ready, so that a wait watching
  // them neither fails nor wakes.
  void HangUp(std::chrono::milliseconds drain) {
    if (state_ != State::kConnected) return;
    if (drain.count() > 0) {
      FlushWithin(drain);
    } else {
      WriteSome();
    }
    if (state_ != State::kConnected) return;  // a write found the peer gone
    state_ = State::kHungUp;
    out_.Clear();
    if (in_socket_) {
      // Unread bytes would make the close a reset, which can cost the
      // caller the last bytes sent.
      uint8_t sink[4096];
      for (int i = 0; i < 64; ++i) {
        auto got = sys::RecvNow(in_fd_, sink, sizeof sink);
        if (got.is_error() || !got.value() || *got.value() == 0) break;
      }
      (void)sys::Shutdown(in_fd_, SHUT_RDWR);
    }
    if (out_socket_ && out_fd_ != in_fd_) (void)sys::Shutdown(out_fd_, SHUT_RDWR);
    RestoreDescriptors();
    if (quiet_read_ < 0) {
      auto quiet = sys::NonBlockingPipe();
      if (quiet.is_error()) return;  // left open: nothing better to do
      quiet_read_ = quiet.value()[0];
      quiet_write_ = quiet.value()[1];
    }
    (void)sys::DuplicateOnto(quiet_read_, in_fd_);
    if (out_fd_ != in_fd_) (void)sys::DuplicateOnto(quiet_read_, out_fd_);
  }

  void RestoreDescriptors() {
    for (auto it = saved_modes_.rbegin(); it != saved_modes_.rend(); ++it) {
      ForgetTerminal(it->fd);
      (void)sys::TcSetAttr(it->fd, it->modes);
    }
    saved_modes_.clear();
    for (auto it = saved_flags_.rbegin(); it != saved_flags_.rend(); ++it) {
      ForgetFlags(it->fd);
      (void)sys::SetStatusFlags(it->fd, it->flags);
    }
    saved_flags_.clear();
  }

  struct SavedFlags {
    int fd;
    int flags;
  };
  struct SavedModes {
    int fd;
    struct termios modes;
  };

  LineAddress address_;
  LinkOptions options_;
  StallWatch stall_;
  ModemLines& modem_;
  State state_ = State::kClosed;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool in_socket_ = false;
  bool out_socket_ = false;
  bool own_fd_ = false;  // opened by the link (a device, an accepted caller)
  int listener_ = -1;
  int quiet_read_ = -1;
  int quiet_write_ = -1;
  bool has_modem_lines_ = false;
  std::vector<SavedFlags> saved_flags_;
  std::vector<SavedModes> saved_modes_;
  std::optional<TelnetCodec> codec_;
  LinkOutbox out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> decoded_;
  std::atomic<bool> lent_{false};
};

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
  if (caller_gone_) link_.CallerWent();
}

LentLineEnd LentRawLine::Carry(int child_end_fd) {
  return link_.CarryRaw(child_end_fd, caller_gone_);
}

LentTelnetLine::LentTelnetLine(StreamLink& link, TelnetCodec& codec, std::array<int, 2> pair)
    : link_(link), relay_(codec), ours_(pair[0]), child_(pair[1]) {
  link_.SetLent(true);
}

LentTelnetLine::~LentTelnetLine() {
  // The child has ended (or never ran); the program's copy of its end goes,
  // so that all the child wrote is in the pair, and that is forwarded.
  sys::Close(child_);
  link_.DrainRelay(ours_);
  sys::Close(ours_);
  link_.SetLent(false);
}

LentLineEnd LentTelnetLine::Carry(int child_end_fd) {
  return link_.CarryTelnet(ours_, child_end_fd, relay_, child_output_open_);
}

}  // namespace

ModemLines& SystemModemLines() {
  static SystemModemLinesImpl lines;
  return lines;
}

std::unique_ptr<Link> MakeLink(const LineAddress& address, LinkOptions options) {
  return std::make_unique<StreamLink>(address, std::move(options));
}

}  // namespace korvash
