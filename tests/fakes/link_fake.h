// Stand-ins for unit tests: a caller's line whose bytes, modem lines and
// hang-up the test sets and inspects, and modem-control calls for a serial
// device that has modem lines.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/link.h"

namespace korvash {

class FakeLink : public Link {
 public:
  ErrorOr<void> Open() override {
    ++opens;
    if (!open_error.empty()) return Error::Message(open_error);
    opened = true;
    return {};
  }
  bool Connected() const override { return opened && !hung_up; }

  size_t Receive(std::span<uint8_t> buffer) override {
    ++receives;
    // Bytes still queued at a hang-up stay in `incoming` but are no longer handed out.
    if (!Connected()) return 0;
    size_t n = 0;
    while (n < buffer.size() && !incoming.empty()) {
      buffer[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  bool WaitForInput(std::chrono::milliseconds timeout) override {
    input_waits.push_back(timeout);
    // The hook runs before the queue is checked, so a byte it types makes this very wait succeed.
    // The timeout is only recorded.
    if (on_input_wait) on_input_wait();
    return !incoming.empty();
  }

  void Send(std::span<const uint8_t> bytes) override {
    ++send_calls;
    send_sizes.push_back(bytes.size());
    reads_at_send.push_back(status_reads);
    if (Connected()) sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Flush() override { ++flushes; }
  size_t SendRoom(std::chrono::milliseconds wait) override {
    room_waits.push_back(wait);
    return room;
  }
  void DiscardOutput() override { ++discards; }
  uint64_t DroppedOutput() const override { return 0; }

  ModemStatus Status() override {
    ++status_reads;
    // Without a connection the test's `status` is hidden behind a default ModemStatus.
    return Connected() ? status : ModemStatus{};
  }
  void SetDtr(bool raise) override {
    dtr_changes.push_back(raise);
    // Dropping DTR ends the call; raising it again does not bring the caller back.
    if (!raise) hung_up = true;
  }
  void SetRts(bool raise) override { rts_changes.push_back(raise); }

  int WaitFd() const override { return wait_fd; }
  std::optional<std::string> TerminalType() const override { return terminal_type; }
  ErrorOr<std::unique_ptr<LentLine>> Lend() override {
    ++lends;
    return Error::Message("the fake line is not lent");
  }

  // The caller sends `text`.
  void Type(std::string_view text) {
    for (char c : text) incoming.push_back(static_cast<uint8_t>(c));
  }

  bool opened = true;
  bool hung_up = false;
  std::string open_error;
  std::deque<uint8_t> incoming;
  std::string sent;
  ModemStatus status{true, true, true, false};
  size_t room = kLinkSendCapacity;
  int wait_fd = -1;
  std::optional<std::string> terminal_type = std::string();  // nullopt: the answer may come
  std::function<void()> on_input_wait;                       // a byte may arrive while 02h waits
  std::vector<std::chrono::milliseconds> input_waits;
  std::vector<std::chrono::milliseconds> room_waits;
  std::vector<bool> dtr_changes;
  std::vector<bool> rts_changes;
  int opens = 0;
  int receives = 0;
  int send_calls = 0;
  std::vector<size_t> send_sizes;  // of each Send, in order
  std::vector<int> reads_at_send;  // status_reads when each Send came
  int flushes = 0;
  int discards = 0;
  int status_reads = 0;
  int lends = 0;
};

// A serial device's modem lines: DCD, CTS, DSR and RI are set by the test;
// DTR and RTS follow the calls.
class FakeModemLines : public ModemLines {
 public:
  ErrorOr<int> Get(int) override {
    // With `present` false all three calls fail with ENOTTY, and neither `bits` nor `calls`
    // changes.
    if (!present) return Error::FromErrno(ENOTTY, "ioctl TIOCMGET");
    return bits;
  }
  ErrorOr<void> Raise(int, int raise) override {
    if (!present) return Error::FromErrno(ENOTTY, "ioctl TIOCMBIS");
    bits |= raise;
    calls.push_back("raise " + Names(raise));
    return {};
  }
  ErrorOr<void> Drop(int, int drop) override {
    if (!present) return Error::FromErrno(ENOTTY, "ioctl TIOCMBIC");
    // Clears just the given lines: dropping TIOCM_DTR leaves RTS and the test's inputs as they
    // were.
    bits &= ~drop;
    calls.push_back("drop " + Names(drop));
    return {};
  }

  // Gives "DTR+RTS" for both bits, "RTS" for RTS alone and an empty string for neither; other bits
  // are ignored.
  static std::string Names(int bits) {
    std::string names;
    if (bits & TIOCM_DTR) names += "DTR";
    if (bits & TIOCM_RTS) names += names.empty() ? "RTS" : "+RTS";
    return names;
  }

  bool present = true;
  int bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
  std::vector<std::string> calls;
};

}  // namespace korvash
