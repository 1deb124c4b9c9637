// The link itself: the descriptors' set-up and restore, receiving, the send
// queue's pacing, the hang-up (link_posix.h).
#include "platform/line/link_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/line/lent_line.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"
#include "platform/posix/terminal.h"

namespace korvash {

namespace {

// The most a telnet line decodes at once.
constexpr size_t kReceiveChunk = 64 * 1024;
// Framing doubles at most every byte, so a piece of this size always fits a
// queue that has this much room twice over.
constexpr size_t kSendPiece = 4 * 1024;

class SystemModemLinesImpl : public ModemLines {
 public:
  ErrorOr<int> Get(int fd) override { return sys::ModemBits(fd); }
  ErrorOr<void> Raise(int fd, int bits) override { return sys::RaiseModemBits(fd, bits); }
  ErrorOr<void> Drop(int fd, int bits) override { return sys::DropModemBits(fd, bits); }
};

int PollTimeoutUntil(SteadyClock::time_point deadline) {
  return sys::PollTimeoutMs(SteadyClock::now(), deadline);
}

}  // namespace

StreamLink::StreamLink(LineAddress address, LinkOptions options)
    : address_(std::move(address)),
      options_(std::move(options)),
      modem_(options_.modem_lines != nullptr ? *options_.modem_lines : SystemModemLines()),
      out_(address_.telnet()) {
  // Fixed buffers: one that grew would leave received bytes behind in the
  // memory it gave up, where WipeReceived cannot reach them.
  scratch_.reserve(kReceiveChunk);
  decoded_.reserve(kReceiveChunk);
}

StreamLink::~StreamLink() {
  if (state_ == State::kConnected) FlushWithin(options_.hangup_drain);
  RestoreDescriptors();
  if (own_fd_ && in_fd_ >= 0) sys::Close(in_fd_);
  sys::Close(quiet_read_);
  sys::Close(quiet_write_);
}

ErrorOr<void> StreamLink::Open() {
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
    case LineAddress::Kind::kListen: {
      int fd = TRY(listener_.WaitForCaller(address_, options_));
      return Attach(fd, fd, true);
    }
    case LineAddress::Kind::kDoor32:
      // The program reads the drop file at start and opens the line it names.
      return Error::Message("KORVASH_LINE door32:" + address_.path + " was not read at start");
  }
  return {};
}

std::optional<std::string> StreamLink::TerminalType() const {
  if (!codec_) return std::string();
  switch (codec_->terminal_type_state()) {
    case TelnetCodec::TerminalTypeState::kAsked:
      if (state_ == State::kConnected) return std::nullopt;
      return std::string();  // a caller who hung up tells nothing more
    case TelnetCodec::TerminalTypeState::kKnown:
      return codec_->terminal_type();
    default:
      return std::string();
  }
}

size_t StreamLink::Receive(std::span<uint8_t> buffer) {
  if (lent_ || state_ != State::kConnected || buffer.empty()) return 0;
  if (!codec_) return ReadRaw(buffer.data(), buffer.size());
  scratch_.resize(std::min(buffer.size(), kReceiveChunk));
  size_t n = ReadRaw(scratch_.data(), scratch_.size());
  if (n == 0) return 0;
  decoded_.clear();
  Queue([&](std::vector<uint8_t>& to_peer) {
    codec_->Receive(std::span<const uint8_t>(scratch_.data(), n), decoded_, to_peer);
  });
  std::copy(decoded_.begin(), decoded_.end(), buffer.begin());
  return decoded_.size();
}

void StreamLink::WipeReceived() {
  for (std::vector<uint8_t>* buffer : {&scratch_, &decoded_}) {
    buffer->resize(buffer->capacity());
    std::fill(buffer->begin(), buffer->end(), uint8_t{0});
    buffer->clear();
  }
}

bool StreamLink::WaitForInput(std::chrono::milliseconds timeout) {
  if (lent_ || state_ != State::kConnected) return false;
  std::vector<struct pollfd> fds{{in_fd_, POLLIN, 0}};
  if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
  auto ready = sys::Poll(fds, static_cast<int>(timeout.count()));
  return !ready.is_error() && fds[0].revents != 0;
}

void StreamLink::Send(std::span<const uint8_t> bytes) {
  if (lent_ || state_ != State::kConnected) return;
  SendPieces(bytes);
}

void StreamLink::Flush() {
  if (lent_ || state_ != State::kConnected) return;
  FlushWithin(std::nullopt);
}

size_t StreamLink::SendRoom(std::chrono::milliseconds wait) {
  if (lent_ || state_ != State::kConnected) return kLinkSendCapacity;
  // With half the queue free there is room enough: the queue is written
  // when it fills or at the next wait, not at every question.
  if (out_.pending() > kLinkSendCapacity / 2) WriteSome();
  // A stalled peer is not waited for: what it would not take goes, so
  // that a sender asking for room does not ask for ever.
  if (out_.stalled && out_.pending() > kLinkSendCapacity / 2) out_.DropPending();
  if (out_.pending() > kLinkSendCapacity / 2 && wait.count() > 0 && !out_.stalled) {
    TimePoint until = std::min(SteadyClock::now() + wait, StallDeadline());
    if (WaitWritable(until) == Wait::kReady) WriteSome();
    CheckStall();
  }
  return out_.pending() >= kLinkSendCapacity ? 0 : kLinkSendCapacity - out_.pending();
}

void StreamLink::DiscardOutput() {
  size_t n = out_.DropPending();
  out_.dropped -= n;
}

ModemStatus StreamLink::Status() {
  if (state_ != State::kConnected) return {};
  if (has_modem_lines_) {
    auto bits = modem_.Get(in_fd_);
    if (!bits.is_error()) {
      int b = bits.value();
      return {(b & TIOCM_CAR) != 0, (b & TIOCM_CTS) != 0, (b & TIOCM_DSR) != 0,
              (b & TIOCM_RNG) != 0};
    }
    NoModemLines();
  }
  return {true, true, true, false};
}

void StreamLink::SetDtr(bool raise) {
  if (state_ != State::kConnected) return;
  if (has_modem_lines_) {
    auto done = raise ? modem_.Raise(in_fd_, TIOCM_DTR) : modem_.Drop(in_fd_, TIOCM_DTR);
    if (!done.is_error()) return;
    NoModemLines();
  }
  if (!raise) HangUp(options_.hangup_drain);
}

void StreamLink::SetRts(bool raise) {
  if (state_ != State::kConnected || !has_modem_lines_) return;
  auto done = raise ? modem_.Raise(in_fd_, TIOCM_RTS) : modem_.Drop(in_fd_, TIOCM_RTS);
  if (done.is_error()) NoModemLines();
}

ErrorOr<std::unique_ptr<LentLine>> StreamLink::Lend() {
  if (state_ != State::kConnected) return Error::Message("the caller's line is not connected");
  if (lent_) return Error::Message("the caller's line is already lent");
  FlushWithin(std::nullopt);
  if (state_ != State::kConnected) return Error::Message("the caller's line is not connected");
  if (!codec_) return std::unique_ptr<LentLine>(new LentRawLine(*this, in_fd_, out_fd_));
  auto pair = TRY(sys::StreamSocketPair());
  return std::unique_ptr<LentLine>(new LentTelnetLine(*this, *codec_, pair));
}

ErrorOr<void> StreamLink::Attach(int in, int out, bool own) {
  in_fd_ = in;
  out_fd_ = out;
  own_fd_ = own;
  in_socket_ = sys::IsSocket(in);
  out_socket_ = in == out ? in_socket_ : sys::IsSocket(out);
  TRY(Prepare(in, in_socket_, own));
  if (out != in) TRY(Prepare(out, out_socket_, own));
  if (sys::IsATty(in)) has_modem_lines_ = !modem_.Get(in).is_error();
  if (address_.telnet()) {
    codec_.emplace(TelnetCodec::Enter::kOneCr, options_.ask_terminal_type
                                                   ? TelnetCodec::TerminalTypeQuery::kAsk
                                                   : TelnetCodec::TerminalTypeQuery::kNone);
    Queue([&](std::vector<uint8_t>& to_peer) { codec_->Start(to_peer); });
  }
  state_ = State::kConnected;
  return {};
}

// Readies one of the line's descriptors: sockets send at once, others are
// made non-blocking (the old flags kept), terminals are made raw.
ErrorOr<void> StreamLink::Prepare(int fd, bool socket, bool own) {
  if (socket) {
    (void)sys::SetNoDelay(fd);  // fails on a local socket, which needs nothing
    return {};
  }
  if (!own) {
    int flags = TRY(sys::GetStatusFlags(fd));
    if (!(flags & O_NONBLOCK)) {
      TRY(sys::SetStatusFlags(fd, flags | O_NONBLOCK));
      saved_flags_.push_back({fd, flags});
      RememberStatusFlags(fd, flags);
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

size_t StreamLink::ReadRaw(uint8_t* buffer, size_t length) {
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

void StreamLink::WriteSome() {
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

StreamLink::Wait StreamLink::WaitWritable(TimePoint until) {
  std::vector<struct pollfd> fds{{out_fd_, POLLOUT, 0}};
  if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
  for (;;) {
    auto ready = sys::Poll(fds, PollTimeoutUntil(until));
    if (ready.is_error()) return Wait::kFailed;
    if (fds.size() > 1 && fds[1].revents != 0) return Wait::kSignal;
    if (fds[0].revents != 0) return Wait::kReady;
    if (SteadyClock::now() >= until) return Wait::kTimeout;
  }
}

void StreamLink::CheckStall() {
  if (out_.pending() == 0 || out_.stalled) return;
  if (SteadyClock::now() < StallDeadline()) return;
  out_.DropPending();
  out_.stalled = true;
}

void StreamLink::SendPieces(std::span<const uint8_t> bytes) {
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
        Wait wait = WaitWritable(StallDeadline());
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
    Queue([&](std::vector<uint8_t>& tail) {
      if (codec_) {
        TelnetCodec::Frame(piece, tail);
      } else {
        tail.insert(tail.end(), piece.begin(), piece.end());
      }
    });
    if (out_.pending() >= kLinkWriteThreshold) WriteSome();
  }
}

// Writes everything queued, waiting while the peer takes it, up to its time
// (or `within`, when given); a signal for the program ends the wait.
void StreamLink::FlushWithin(std::optional<std::chrono::milliseconds> within) {
  WriteSome();
  TimePoint end = within ? SteadyClock::now() + *within : TimePoint::max();
  while (state_ == State::kConnected && out_.pending() > 0 && !out_.stalled) {
    TimePoint until = std::min(end, StallDeadline());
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

void StreamLink::NoModemLines() {
  // A device without modem lines after all: the carrier is the link's.
  has_modem_lines_ = false;
}

void StreamLink::HangUp(std::chrono::milliseconds drain) {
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

void StreamLink::RestoreDescriptors() {
  for (auto it = saved_modes_.rbegin(); it != saved_modes_.rend(); ++it) {
    ForgetTerminal(it->fd);
    (void)sys::TcSetAttr(it->fd, it->modes);
  }
  saved_modes_.clear();
  for (auto it = saved_flags_.rbegin(); it != saved_flags_.rend(); ++it) {
    ForgetStatusFlags(it->fd);
    (void)sys::SetStatusFlags(it->fd, it->flags);
  }
  saved_flags_.clear();
}

ModemLines& SystemModemLines() {
  static SystemModemLinesImpl lines;
  return lines;
}

std::unique_ptr<Link> MakeLink(const LineAddress& address, LinkOptions options) {
  return std::make_unique<StreamLink>(address, std::move(options));
}

}  // namespace korvash
