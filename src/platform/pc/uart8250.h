// An 8250 UART on the virtual PC's I/O bus, connected to the caller's line.
//
// Its eight ports from the base address are the registers a DOS driver
// programs: RBR/THR (divisor latch low while LCR bit 7 is set), IER (divisor
// latch high), IIR (read; FIFO control writes are ignored, as an 8250 has
// none), LCR, MCR, LSR, MSR and SCR.  The divisor and the character format
// are kept but change nothing: the line's speed is the line's own.
//
// Receiving: whatever the line has delivered is taken whenever the program
// touches the UART (any port access, and Poll() from the program's waits;
// see LinkReceiver for how often a port access reads the line) into the
// shared receive ring; RBR reads its front.  With
// IER bit 0 and OUT2 set, a waiting byte raises the interrupt line; reading
// RBR lowers it, and if another byte waits it rises again at once: a new
// edge for the 8259 for every byte, so a handler that reads one byte per
// interrupt and sends the EOI gets each byte as one interrupt, the next one
// only after the EOI.  Bytes that the handler has not yet taken wait in the
// ring (64 KiB; beyond it they are dropped, counted and shown as an overrun
// in LSR bit 1).
//
// Sending: a THR write puts the byte into the run of bytes for the line
// (LinkReceiver::Put), which goes to the line's send queue in large pieces;
// the holding register is empty again at once
// (LSR bits 5 and 6 always set), so a driver that polls LSR before each byte
// never waits here.  The line paces a long listing itself.
//
// Modem lines: MCR bit 0 is DTR (a drop hangs up the line; see link.h), bit 1
// RTS, bit 3 OUT2 (the gate of the interrupt line onto the bus, as on a PC).
// MSR bits 4 to 7 are CTS, DSR, RI and DCD from the line, bits 0 to 3 their
// changes since MSR was last read (a modem status interrupt with IER bit 3).
// Loopback (MCR bit 4) works as on the chip: sent bytes are received, MSR
// shows RTS, DTR, OUT1 and OUT2, nothing goes to the line, no interrupt
// reaches the bus, and the line's DTR and RTS stay as they were.
//
// Reset state, as the host left the port: LCR 03h (8 bits, no parity, one
// stop bit), divisor 3 (38,400 bps), IER 0, MCR 03h (DTR and RTS on, OUT2
// off), SCR 0.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc/link_receiver.h"
#include "platform/pc/vpc.h"

namespace korvash {

class Uart8250 : public IoDevice {
 public:
  static constexpr uint16_t kPorts = 8;
  // Register offsets.
  static constexpr uint16_t kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                            kScr = 7;
  static constexpr uint8_t kLcrDlab = 0x80;
  static constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                           kMcrLoop = 0x10;
  static constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThrEmpty = 0x20,
                           kLsrTxEmpty = 0x40;
  static constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRing = 0x40, kMsrDcd = 0x80;

  // `irq` is told the level of the interrupt output whenever it changes.
  Uart8250(uint16_t base, LinkReceiver& receiver, std::function<void(bool level)> irq);

  // The status reads and the holding register write that a driver makes
  // for every byte it sends take a short way while no look at the line is
  // due and nothing else can change (no loopback, no overrun to report, no
  // modem change waiting, no transmit interrupt enabled, no divisor latch):
  // the interrupt line then stays as it is, as every other way to the state
  // (a look at the line, the other registers, Poll, Refresh) sets it afresh
  // and says again which short ways are open.  Everything else takes the
  // general one.
  uint8_t In(uint16_t port) override {
    if (port == lsr_port_) {
      // (An overrun on the line keeps the look due.)
      if (lsr_quick_ && !rx_.LookDue()) {
        return rx_.empty() ? kLsrThrEmpty | kLsrTxEmpty
                           : kLsrThrEmpty | kLsrTxEmpty | kLsrDataReady;
      }
    } else if (port == msr_port_) {
      // The modem bits change only at a look at the line or an MCR write
      // (which tracks them), so without a change waiting they are the ones
      // last seen.
      if (msr_quick_ && !rx_.LookDue()) return modem_seen_;
    }
    return InGenerally(static_cast<uint16_t>(port - base_));
  }
  void Out(uint16_t port, uint8_t value) override {
    // Gone to the line: the holding register is empty again.  (Its
    // interrupt is not enabled on this way, and enabling it raises it.)
    if (port == base_ && thr_quick_ && !rx_.LookDue()) {
      rx_.Put(value);
      return;
    }
    OutGenerally(static_cast<uint16_t>(port - base_), value);
  }

  // Takes what the line has delivered now and sets the interrupt line for it.
  void Poll();
  // Sets the interrupt line for what the receive ring holds now, after
  // another driver (INT 14h) took from it or read the line into it.
  void Refresh() {
    // With no interrupt enabled and the line low (a FOSSIL's UART) there is
    // nothing to set.
    if (ier_ == 0 && !irq_level_) return;
    TrackModem();
    UpdateIrq();
  }

  uint16_t base() const { return base_; }
  uint8_t ier() const { return ier_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t mcr() const { return mcr_; }
  uint16_t divisor() const { return divisor_; }
  bool irq_level() const { return irq_level_; }

 private:
  static constexpr uint8_t kIerReceive = 0x01, kIerTransmit = 0x02, kIerLine = 0x04,
                           kIerModem = 0x08;
  static constexpr uint8_t kIirNone = 0x01, kIirLine = 0x06, kIirReceive = 0x04,
                           kIirTransmit = 0x02, kIirModem = 0x00;

  // The small steps of every register access are inline: a driver makes
  // several accesses for every byte it sends.
  bool loopback() const { return (mcr_ & kMcrLoop) != 0; }
  // Whether the line was read.
  bool Touch(LinkReceiver::When when) {
    if (loopback() || !rx_.Pull(when)) return false;
    if (rx_.TakeOverrun()) overrun_ = true;
    TrackModem();
    return true;
  }
  // An access the short ways do not serve: a look at the line if one is
  // due, then the register.
  [[gnu::noinline]] uint8_t InGenerally(uint16_t reg) {
    Touch(LinkReceiver::When::kSoon);
    return Read(reg);
  }
  [[gnu::noinline]] void OutGenerally(uint16_t reg, uint8_t value) {
    Touch(LinkReceiver::When::kSoon);
    Write(reg, value);
  }
  uint8_t ModemBits() const;
  void TrackModem();
  uint8_t Identification() const {
    if ((ier_ & kIerLine) && overrun_) return kIirLine;
    if ((ier_ & kIerReceive) && !rx_.empty()) return kIirReceive;
    if ((ier_ & kIerTransmit) && thr_interrupt_) return kIirTransmit;
    if ((ier_ & kIerModem) && modem_delta_ != 0) return kIirModem;
    return kIirNone;
  }
  void SetIrq(bool level) {
    if (level == irq_level_) return;
    irq_level_ = level;
    if (irq_) irq_(level);
  }
  // Every access but the short ways ends here: the interrupt line, and
  // which short ways are open.
  void UpdateIrq() {
    lsr_quick_ = !overrun_ && !loopback();
    msr_quick_ = lsr_quick_ && modem_delta_ == 0;
    thr_quick_ = !(lcr_ & kLcrDlab) && !loopback() && !(ier_ & kIerTransmit);
    SetIrq((mcr_ & kMcrOut2) && !loopback() && Identification() != kIirNone);
  }
  void MatchLine();
  // The registers, after the access's touch; kept out of the short ways.
  [[gnu::noinline]] uint8_t Read(uint16_t reg);
  [[gnu::noinline]] void Write(uint16_t reg, uint8_t value);

  uint16_t base_;
  uint16_t lsr_port_;  // base_ + kLsr, and the same for the MSR
  uint16_t msr_port_;
  LinkReceiver& rx_;
  std::function<void(bool)> irq_;
  uint8_t rbr_ = 0;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;
  uint8_t mcr_ = kMcrDtr | kMcrRts;
  uint8_t scr_ = 0;
  uint16_t divisor_ = 3;
  bool overrun_ = false;
  // The short ways that are open (see In and Out), as the last general
  // access left them; the look at the line is tested apart.
  bool lsr_quick_ = true;  // no overrun to report, no loopback
  bool msr_quick_ = true;  // and no modem change waiting
  bool thr_quick_ = true;  // no divisor latch, loopback or transmit interrupt
  bool thr_interrupt_ = false;
  uint8_t modem_seen_ = 0;
  uint8_t modem_delta_ = 0;
  bool irq_level_ = false;
  bool line_dtr_ = true;  // what the line was last told
  bool line_rts_ = true;
};

}  // namespace korvash
