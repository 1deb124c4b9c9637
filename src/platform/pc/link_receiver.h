// What the caller's line has delivered and the program has not yet taken:
// the receive side of the serial hardware, shared by the 8250 model (its
// receive buffer register reads from here) and the INT 14h drivers, as on
// a PC where the FOSSIL reads the same UART.  It also keeps the modem
// status lines as last seen.
//
// Bytes wait in a 64 KiB ring; what arrives while it is full is dropped and
// counted (an overrun).  The line is read when the program touches the
// hardware, as Pull's `when` says: kNow always (the program's waits and the
// INT 14h calls); kSoon (any port access of the UART) when a tick of the
// coarse monotonic clock (a few milliseconds) has passed since the last
// look, which a TickFlag tells for the price of one load: the modem status
// must not be staler than that (the carrier, CTS before a byte is sent).
// Between looks the modem status is the one the last look found.
// BeforeWait(), which the program's waits call, makes the first access after
// the wait read the line.  So a driver that reads the line and modem status
// for every byte it sends costs no system call per byte, and every wait
// reads the line afresh.  An INT 14h receive that finds a byte waiting
// takes it without reading the line.
//
// Sending: the bytes a driver writes one at a time (the UART's holding
// register) are collected here and handed to the line in runs of up to
// kRunLength: when the run is full, before every look at the line (so that
// the line's state follows what was sent), and whenever SendRun() is called
// (the program's waits, a modem-control change, any INT 14h call, the end of
// the machine).  Bytes therefore reach the line in the order they were
// written, and the telnet framing is done on a run, not on each byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/line/link.h"
#include "platform/posix/time.h"

namespace korvash {

class LinkReceiver {
 public:
  static constexpr size_t kCapacity = 64 * 1024;
  static constexpr size_t kRunLength = 4096;

  explicit LinkReceiver(Link& link);

  enum class When { kNow, kSoon };
  // Whether the line was read.
  bool Pull(When when) {
    if (when == When::kSoon && !look_due_.up()) return false;
    Look();
    return true;
  }
  // Whether an access would read the line (Pull with kSoon).  Also true
  // while an overrun waits to be taken, so that a short way that tests this
  // alone leaves the overrun to the general one.
  bool LookDue() const { return look_due_.up(); }

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  uint8_t front() const { return ring_[head_]; }  // not empty
  uint8_t Take();                                 // not empty
  // Takes up to buffer.size() bytes; how many.
  size_t TakeInto(std::span<uint8_t> buffer);
  // A byte that did not come from the line (the UART's loopback).
  void Push(uint8_t byte);
  void Clear();
  // Overwrites every byte of the ring that is not waiting (what was taken
  // may have been a password); the waiting bytes stay.
  void WipeTaken();

  uint64_t dropped() const { return dropped_; }
  // Whether bytes were dropped and not yet taken by TakeOverrun().
  bool overrun() const { return overrun_; }
  // Whether bytes were dropped since the last call.
  bool TakeOverrun() {
    bool was = overrun_;
    overrun_ = false;
    return was;
  }
  const ModemStatus& status() const { return status_; }
  // The modem status read again (after the program changed DTR or RTS).
  void RefreshStatus() { status_ = link_.Status(); }
  Link& link() { return link_; }

  // A byte for the line, at the end of the run.
  void Put(uint8_t byte) {
    // The count in a local: the byte's store could alias it.
    const size_t used = run_used_ + 1;
    run_[used - 1] = byte;
    run_used_ = used;
    if (used == kRunLength) HandOver();
  }
  // Hands the run to the line.
  void SendRun() {
    if (run_used_ != 0) HandOver();
  }
  size_t run_size() const { return run_used_; }
  // Before the program waits: the run goes to the line, and the next access
  // reads the line whatever the time.
  void BeforeWait() {
    SendRun();
    look_due_.Raise();
  }

 private:
  void Look();
  void HandOver();

  Link& link_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t dropped_ = 0;
  bool overrun_ = false;
  ModemStatus status_;
  sys::TickFlag look_due_;  // up at first: the first access looks
  std::array<uint8_t, kRunLength> run_;
  size_t run_used_ = 0;
};

}  // namespace korvash
