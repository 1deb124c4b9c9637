#include "platform/pc/uart8250.h"

#include <utility>

namespace korvash {

Uart8250::Uart8250(uint16_t base, LinkReceiver& receiver, std::function<void(bool)> irq)
    : base_(base),
      lsr_port_(static_cast<uint16_t>(base + kLsr)),
      msr_port_(static_cast<uint16_t>(base + kMsr)),
      rx_(receiver),
      irq_(std::move(irq)) {
  modem_seen_ = ModemBits();
}

uint8_t Uart8250::ModemBits() const {
  if (loopback()) {
    uint8_t bits = 0;
    if (mcr_ & kMcrRts) bits |= kMsrCts;
    if (mcr_ & kMcrDtr) bits |= kMsrDsr;
    if (mcr_ & kMcrOut1) bits |= kMsrRing;
    if (mcr_ & kMcrOut2) bits |= kMsrDcd;
    return bits;
  }
  const ModemStatus& s = rx_.status();
  return static_cast<uint8_t>((s.cts ? kMsrCts : 0) | (s.dsr ? kMsrDsr : 0) |
                              (s.ring ? kMsrRing : 0) | (s.carrier ? kMsrDcd : 0));
}

void Uart8250::TrackModem() {
  uint8_t now = ModemBits();
  uint8_t changed = now ^ modem_seen_;
  if (changed & kMsrCts) modem_delta_ |= 0x01;
  if (changed & kMsrDsr) modem_delta_ |= 0x02;
  if ((changed & kMsrRing) && !(now & kMsrRing)) modem_delta_ |= 0x04;  // trailing edge
  if (changed & kMsrDcd) modem_delta_ |= 0x08;
  modem_seen_ = now;
}

void Uart8250::Poll() {
  Touch(LinkReceiver::When::kNow);
  UpdateIrq();
}

uint8_t Uart8250::Read(uint16_t reg) {
  uint8_t value = 0xFF;
  switch (reg) {
    case kData:
      if (lcr_ & kLcrDlab) {
        value = static_cast<uint8_t>(divisor_ & 0xFF);
        break;
      }
      if (!rx_.empty()) rbr_ = rx_.Take();
      value = rbr_;
      // The byte has been taken: the interrupt line drops, and rises again
      // below if another byte waits.
      SetIrq(false);
      break;
    case kIer:
      value = (lcr_ & kLcrDlab) ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
      break;
    case kIir:
      TrackModem();
      value = Identification();
      if (value == kIirTransmit) thr_interrupt_ = false;
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      if (rx_.TakeOverrun()) overrun_ = true;  // the INT 14h side may have read the line
      value = kLsrThrEmpty | kLsrTxEmpty;
      if (!rx_.empty()) value |= kLsrDataReady;
      if (overrun_) value |= kLsrOverrun;
      overrun_ = false;
      break;
    case kMsr:
      TrackModem();
      value = static_cast<uint8_t>(modem_seen_ | modem_delta_);
      modem_delta_ = 0;
      break;
    case kScr:
      value = scr_;
      break;
  }
  UpdateIrq();
  return value;
}

void Uart8250::MatchLine() {
  // In loopback the line keeps what it had; leaving it, the line follows
  // the register again.
  if (loopback()) return;
  // What was written before the change goes first (a dropped DTR hangs up).
  rx_.SendRun();
  bool dtr = (mcr_ & kMcrDtr) != 0;
  bool rts = (mcr_ & kMcrRts) != 0;
  if (dtr != line_dtr_) {
    line_dtr_ = dtr;
    rx_.link().SetDtr(dtr);
  }
  if (rts != line_rts_) {
    line_rts_ = rts;
    rx_.link().SetRts(rts);
  }
  // A hang-up by DTR changes the carrier at once; the modem bits follow.
  rx_.RefreshStatus();
}

void Uart8250::Write(uint16_t reg, uint8_t value) {
  switch (reg) {
    case kData:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        break;
      }
      if (loopback()) {
        rx_.Push(value);
        if (rx_.TakeOverrun()) overrun_ = true;
      } else {
        rx_.Put(value);
      }
      // Gone to the line's queue: the holding register is empty again.
      thr_interrupt_ = true;
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
        break;
      }
      if ((value & kIerTransmit) && !(ier_ & kIerTransmit)) thr_interrupt_ = true;
      ier_ = value & 0x0F;
      break;
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value & 0x1F;
      MatchLine();
      // The modem lines seen through loopback change with the register.
      TrackModem();
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      // IIR/FCR, LSR and MSR: not writable on an 8250.
      break;
  }
  UpdateIrq();
}

}  // namespace korvash
