// The caller's line as a byte link.
//
// KORVASH_LINE names the line (ParseLineAddress); MakeLink builds it.  What
// the program's drivers see of it (the 8250 UART, the FOSSIL, the extended
// INT 14h interface) is built on the Link interface below:
//
//   - Open() sets the line up; the listening kinds wait there for their one
//     caller.  Later calls keep the caller (the port is opened again after a
//     download) and do nothing.
//   - Receive() takes what the caller has sent without waiting.  The telnet
//     kinds give the caller's bytes with the telnet framing undone.
//   - Send() queues bytes and writes them in large pieces: a full queue is
//     written at once, the rest by Flush(), which the program's waits call
//     before they block.  A listing thus moves at the line's speed in a few
//     system calls.  A peer that takes nothing for `stall_limit` does not
//     hold the program: the bytes it did not take are dropped (counted in
//     DroppedOutput()) and, until it takes bytes again, sending does not wait.
//   - Status() is the modem lines: a serial device's DCD, CTS and DSR where
//     the device has modem lines, else a carrier that is present until the
//     caller hangs up (end of file, a reset, a broken pipe).
//   - SetDtr(false) hangs up.  On a serial device with modem lines it drops
//     DTR (the modem hangs up; raising DTR again re-arms it).  On every other
//     line it hangs the link up for good: what is queued is sent (for at most
//     `hangup_drain`), the connection is shut down and the descriptor closed;
//     raising DTR again does not bring the caller back.  A caller who hangs up
//     ends the link the same way.
//   - WaitFd() is the descriptor the program's waits watch for the caller's
//     bytes (waiter.h Watch).  It stays valid for the link's life once opened:
//     after a hang-up it is a descriptor that never becomes ready.
//   - Lend() gives the line to a download's external program as its standard
//     input and output: the descriptor itself on the raw kinds, in blocking
//     mode for the child; on the telnet kinds one end of a socket pair, which
//     LentLine::Carry() relays to and from the caller while the child runs
//     (byte 255 doubled towards the caller; from the caller IAC IAC undone,
//     CR NUL undone while the caller does not send binary, CR LF kept as it
//     is, negotiations answered).  Carry() also watches the carrier without
//     reading anything of the caller's for the program: a raw link's peer
//     closing, a serial device's DCD dropping, a telnet caller hanging up.
//     Destroying the LentLine takes the line back: what the child wrote is
//     forwarded, and the program's own use of the line resumes (a caller who
//     went meanwhile has hung the link up).  While it is lent the program
//     does not use the link.
//
// What is still queued when the link is destroyed is sent for at most
// `hangup_drain`; the program flushes before it ends.  Descriptor flags and
// terminal modes the link changed (O_NONBLOCK on an inherited pipe or
// terminal, raw mode) are put back when it goes, and at exit.
//
// One thread uses a link.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvash {

// A KORVASH_LINE value.
struct LineAddress {
  enum class Kind {
    kTelnetFd,      // telnet-fd:N
    kFd,            // fd:N
    kStdio,         // stdio
    kTty,           // tty:PATH
    kTelnetListen,  // telnet-listen:HOST:PORT
    kListen,        // listen:HOST:PORT
    kDoor32,        // door32:PATH, read at start (door32.h) for the line it names
  };
  Kind kind = Kind::kStdio;
  int fd = -1;        // the descriptor kinds
  std::string path;   // tty:, door32:
  std::string host;   // the listening kinds, without the brackets of [::1]
  uint16_t port = 0;  // the listening kinds; 0 takes any free port

  bool telnet() const { return kind == Kind::kTelnetFd || kind == Kind::kTelnetListen; }
  bool listening() const { return kind == Kind::kTelnetListen || kind == Kind::kListen; }
  bool operator==(const LineAddress&) const = default;
};

// Parses a KORVASH_LINE value; the error says what is wrong with it.
ErrorOr<LineAddress> ParseLineAddress(std::string_view text);

// The modem's status lines as the UART's modem status register shows them.
struct ModemStatus {
  bool carrier = false;  // DCD
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool operator==(const ModemStatus&) const = default;
};

// Why LentLine::Carry() returned.
enum class LentLineEnd {
  kChildEnded,  // the child's end descriptor became readable
  kCallerGone,  // the caller hung up: the child should be stopped
  kSignal,      // a signal for the program arrived (signals_posix.h)
};

// The line while a download's program has it (see Lend above).
class LentLine {
 public:
  virtual ~LentLine() = default;
  virtual int input_fd() const = 0;   // the child's standard input
  virtual int output_fd() const = 0;  // the child's standard output
  // Carries the line until `child_end_fd` (readable when the child has
  // ended) is readable, the caller hangs up, or a signal arrives; it blocks
  // in poll() on those and the line, and never spins.
  virtual LentLineEnd Carry(int child_end_fd) = 0;
};

class Link {
 public:
  virtual ~Link() = default;

  virtual ErrorOr<void> Open() = 0;
  // Opened and not hung up.
  virtual bool Connected() const = 0;

  // Up to buffer.size() received bytes, without waiting; 0 when none waits.
  virtual size_t Receive(std::span<uint8_t> buffer) = 0;
  // Waits up to `timeout` for received bytes (or a hang-up, or a signal for
  // the program); true when Receive() may have something now.
  virtual bool WaitForInput(std::chrono::milliseconds timeout) = 0;

  virtual void Send(std::span<const uint8_t> bytes) = 0;
  void Send(std::string_view bytes) {
    Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Writes what is queued, waiting while the peer takes it (see above).
  virtual void Flush() = 0;
  // When the link wants Flush() again though nothing more is sent (a
  // transcript's event not yet old enough to be written); nothing: never.
  virtual std::optional<std::chrono::steady_clock::time_point> FlushDue() const {
    return std::nullopt;
  }
  // Free room in the send queue.  When less than half of it is free, first
  // waits up to `wait` for the peer to take some.
  virtual size_t SendRoom(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) = 0;
  // Drops what is queued and not yet written.
  virtual void DiscardOutput() = 0;
  // Bytes dropped because the peer did not take them in time.
  virtual uint64_t DroppedOutput() const = 0;

  virtual ModemStatus Status() = 0;
  virtual void SetDtr(bool raise) = 0;
  virtual void SetRts(bool raise) = 0;

  // Overwrites the link's own copies of what it received and handed out
  // (read and decoding buffers): a password passed through them.
  virtual void WipeReceived() {}

  // The terminal type the caller's terminal program reported (telnet's
  // TERMINAL-TYPE, asked for when LinkOptions::ask_terminal_type is set):
  // nullopt while the answer may still come, empty when there is none (not
  // asked, refused, or a line that cannot tell).
  virtual std::optional<std::string> TerminalType() const { return std::string(); }

  // -1 before Open().
  virtual int WaitFd() const = 0;
  virtual ErrorOr<std::unique_ptr<LentLine>> Lend() = 0;

  // A listening kind's socket while its one caller is on, readable when
  // another knocks (-1 for the other kinds): a wait watches it, and
  // TurnAwayOthers() then tells each such caller that the node is busy and
  // closes the connection at once.
  virtual int OthersFd() const { return -1; }
  virtual void TurnAwayOthers() {}
};

// The send queue: writes start when this much is queued; Send() waits for
// the peer when it is full.
inline constexpr size_t kLinkWriteThreshold = 16 * 1024;
inline constexpr size_t kLinkSendCapacity = 64 * 1024;

// The serial device's modem-control calls, so that tests can stand in for a
// device with modem lines (no test may open a real serial port).
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  virtual ErrorOr<int> Get(int fd) = 0;  // TIOCM_* bits; ENOTTY: no modem lines
  virtual ErrorOr<void> Raise(int fd, int bits) = 0;
  virtual ErrorOr<void> Drop(int fd, int bits) = 0;
};
// The ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC).
ModemLines& SystemModemLines();

struct LinkOptions {
  std::chrono::milliseconds stall_limit{10000};
  // The telnet kinds ask the caller for its terminal type (TerminalType()).
  bool ask_terminal_type = false;
  // A lent line whose caller takes nothing of what waits for it for this
  // long (a caller who stopped reading during a download, the transfer
  // program blocked in its send) is hung up as a caller who went: Carry()
  // returns kCallerGone.  A minute: longer than any transfer protocol's own
  // wait for an answer, so only a caller who is gone for all purposes.
  std::chrono::milliseconds lent_stall_limit{60000};
  std::chrono::milliseconds hangup_drain{2000};
  ModemLines* modem_lines = nullptr;  // nullptr: SystemModemLines()
  // Where "korvash: listening on HOST:PORT" goes; unset: standard error.
  std::function<void(const std::string& line)> notice;
  // The operator's keyboard during the wait for a caller: the descriptor to
  // watch for keys (-1: none), a moment at which the keys must be read even
  // if nothing arrives (a lone Escape being told apart), and what reads
  // every key there is: true when one of them ends the wait, which then
  // fails as "no caller came".  Unset: only a signal ends the wait.
  struct WaitKeys {
    std::function<int()> fd;
    std::function<std::optional<std::chrono::steady_clock::time_point>()> deadline;
    std::function<bool()> take;
  };
  std::optional<WaitKeys> wait_keys;
};

// The link of `address`; nothing is opened before Open().
std::unique_ptr<Link> MakeLink(const LineAddress& address, LinkOptions options = {});

}  // namespace korvash
