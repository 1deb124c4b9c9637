// The caller's line on POSIX descriptors (MakeLink's link): inherited
// sockets and terminals, standard input and output, a serial device, and
// one accepted TCP caller.  Three pieces, each in its own file:
//   - StreamLink (link_posix.cpp): the descriptors' set-up and their
//     restore, receiving, the send queue's pacing, the hang-up;
//   - LinkListener (link_listener.h): the listening kinds' wait for their
//     one caller;
//   - the lent lines (lent_line.h): the line while a download's program has
//     it, and what carries it meanwhile.
// Internal to the line layer: the rest of the program sees link.h.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/line/link.h"
#include "platform/line/link_listener.h"
#include "platform/line/link_outbox.h"
#include "platform/line/link_telnet.h"

namespace korvash {

using SteadyClock = std::chrono::steady_clock;

class StreamLink : public Link {
 public:
  using TimePoint = SteadyClock::time_point;

  StreamLink(LineAddress address, LinkOptions options);
  ~StreamLink() override;

  ErrorOr<void> Open() override;
  bool Connected() const override { return state_ == State::kConnected; }
  size_t Receive(std::span<uint8_t> buffer) override;
  void WipeReceived() override;
  bool WaitForInput(std::chrono::milliseconds timeout) override;
  void Send(std::span<const uint8_t> bytes) override;
  void Flush() override;
  size_t SendRoom(std::chrono::milliseconds wait) override;
  void DiscardOutput() override;
  uint64_t DroppedOutput() const override { return out_.dropped; }
  ModemStatus Status() override;
  void SetDtr(bool raise) override;
  void SetRts(bool raise) override;
  int WaitFd() const override { return in_fd_; }
  int OthersFd() const override { return listener_.others_fd(); }
  void TurnAwayOthers() override { listener_.TurnAway(); }
  std::optional<std::string> TerminalType() const override;
  ErrorOr<std::unique_ptr<LentLine>> Lend() override;

  // --- what the lent lines (lent_line.cpp) work the line with ---

  // While lent, the program's own calls leave the line alone.
  void SetLent(bool lent) { lent_ = lent; }
  // The caller's side: the descriptor, a socket or not, and whether it is a
  // serial device with modem lines (whose carrier Status() reads).
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  // How long the caller of a lent line may take nothing (link.h).
  std::chrono::milliseconds lent_stall_limit() const { return options_.lent_stall_limit; }
  bool in_socket() const { return in_socket_; }
  bool has_modem_lines() const { return has_modem_lines_; }
  const LinkOutbox& outbox() const { return out_; }
  // When the peer's time to take what is queued runs out.
  TimePoint StallDeadline() const { return out_.deadline(options_.stall_limit); }
  // Bytes that nobody takes and that must not block their sender.
  void CountDropped(size_t count) { out_.dropped += count; }

  // Queues what `write` appends to the queue's vector (raw bytes, telnet
  // framing, negotiation answers): the one way bytes join the send queue.
  template <class Write>
  void Queue(Write&& write) {
    out_.Append([] { return SteadyClock::now(); }, write);
  }
  // Raw bytes from the line, without waiting; a line that ended or failed
  // is a caller who hung up.
  size_t ReadRaw(uint8_t* buffer, size_t length);
  // Writes what the descriptor takes now.
  void WriteSome();
  // A peer that has let its time run out: what it did not take is dropped.
  void CheckStall();
  // The caller is gone for good: the queue is sent (for at most `drain`),
  // the connection shut down and the descriptors closed; their numbers stay
  // taken by descriptors that never become ready, so that a wait watching
  // them neither fails nor wakes.
  void HangUp(std::chrono::milliseconds drain);

 private:
  enum class State { kClosed, kConnected, kHungUp };
  enum class Wait { kReady, kTimeout, kSignal, kFailed };

  ErrorOr<void> Attach(int in, int out, bool own);
  ErrorOr<void> Prepare(int fd, bool socket, bool own);
  void RestoreDescriptors();
  Wait WaitWritable(TimePoint until);
  void SendPieces(std::span<const uint8_t> bytes);
  void FlushWithin(std::optional<std::chrono::milliseconds> within);
  void NoModemLines();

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
  ModemLines& modem_;
  State state_ = State::kClosed;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool in_socket_ = false;
  bool out_socket_ = false;
  bool own_fd_ = false;  // opened by the link (a device, an accepted caller)
  LinkListener listener_;
  int quiet_read_ = -1;
  int quiet_write_ = -1;
  bool has_modem_lines_ = false;
  std::vector<SavedFlags> saved_flags_;
  std::vector<SavedModes> saved_modes_;
  std::optional<TelnetCodec> codec_;
  LinkOutbox out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> decoded_;
  bool lent_ = false;
};

}  // namespace korvash
