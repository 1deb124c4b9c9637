/*
 * Answers a program's serial-port interrupt calls, passed in as a set of registers, by acting on a
 * Link and its LinkReceiver. Interrupt() is the way in: it picks Fossil(), Extended() or Absent()
 * by the port in DX, and the one picked switches on AH and leaves its results in the registers.
 * Input is taken through the receiver, while output goes directly to the link. The two live
 * services share that receiver and the remembered overrun, so a byte or an overrun taken through
 * one is gone for the other.
 */
#include "platform/pc/fossil.h"

#include <algorithm>
#include <array>
#include <optional>

namespace korvash {

namespace {

constexpr uint16_t kTimedOut = 0x8000;

// Low byte first, as the PC stores words: 0x1234 becomes 34h, 12h.
void PutWord(std::array<uint8_t, 19>& at, size_t offset, uint16_t value) {
  at[offset] = static_cast<uint8_t>(value & 0xFF);
  at[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Holds large values at the limit instead of letting them wrap: 70000 gives 65535, where a plain
// cast would give 4464.
uint16_t Word16(size_t value) {
  return static_cast<uint16_t>(std::min<size_t>(value, 0xFFFF));
}

}  // namespace

Int14Drivers::Int14Drivers(LinkReceiver& receiver, Int14Options options)
    : rx_(receiver), options_(options) {}

void Int14Drivers::Interrupt(Registers& regs) {
  // What the UART was given goes before anything of this call.
  rx_.SendRun();
  // The order decides when both services have the same port number: the FOSSIL answers if it is
  // present, otherwise the extended service does.
  if (options_.comm_port <= 0) {
    Absent(regs);
  } else if (regs.dx == fossil_port() && options_.fossil_present) {
    Fossil(regs);
  } else if (regs.dx == extended_port()) {
    Extended(regs);
  } else {
    Absent(regs);
  }
  if (after_call_) after_call_();
}

// Functions not listed, 04h among them, leave the registers as they came, so no driver signature
// is handed out.
void Int14Drivers::Absent(Registers& regs) {
  switch (regs.ah()) {
    case 0x03:
      regs.ax = 0x0000;
      break;
    case 0x0C:
      regs.ax = 0xFFFF;
      break;
    case 0x02:
      regs.ax = kTimedOut;
      break;
    case 0x12:
      regs.ax = 0;
      break;
    default:
      break;
  }
}

// Builds the line status in AH and the modem status in AL. With a byte waiting, CTS and carrier up
// and no overrun, the FOSSIL form is 0x6198. An overrun is shown in one answer and then forgotten.
uint16_t Int14Drivers::Status(bool fossil) {
  rx_.Pull(LinkReceiver::When::kNow);
  if (rx_.TakeOverrun()) overrun_ = true;
  uint8_t line = 0x60;  // the transmitter is always empty: bytes go to the line's queue
  if (!rx_.empty()) line |= 0x01;
  if (overrun_) line |= 0x02;
  overrun_ = false;
  const ModemStatus& m = rx_.status();
  uint8_t modem = fossil ? 0x08 : 0x00;
  if (m.cts) modem |= 0x10;
  if (m.dsr) modem |= 0x20;
  if (m.ring) modem |= 0x40;
  if (m.carrier) modem |= 0x80;
  return static_cast<uint16_t>(line << 8 | modem);
}

std::optional<uint8_t> Int14Drivers::ReceiveWithWait() {
  // A byte that waits is taken without a look at the line (the key after a
  // status call or a peek that found it).
  if (rx_.empty()) rx_.Pull(LinkReceiver::When::kNow);
  // Fixed once, so that wake-ups inside the loop do not lengthen the total wait.
  auto deadline = std::chrono::steady_clock::now() + options_.receive_wait;
  while (rx_.empty()) {
    // Rounded up: with 0.4 ms left, truncation would give 0 and end the wait before the deadline.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reached only with the receiver empty, so bytes that came before a disconnect are still
    // delivered.
    if (left.count() <= 0 || !rx_.link().Connected()) return std::nullopt;
    bool woke = rx_.link().WaitForInput(left);
    rx_.Pull(LinkReceiver::When::kNow);
    // Woken with nothing to read: a signal for the program, which must not
    // wait here for it.
    if (!woke && rx_.empty() && std::chrono::steady_clock::now() < deadline) return std::nullopt;
  }
  return rx_.Take();
}

void Int14Drivers::Fossil(Registers& regs) {
  Link& link = rx_.link();
  switch (regs.ah()) {
    case 0x00:  // set speed and format: the line keeps its own
    case 0x03:
      regs.ax = Status(true);
      break;
    case 0x01: {
      uint8_t byte = regs.al();
      link.Send(std::span<const uint8_t>(&byte, 1));
      regs.ax = Status(true);
      break;
    }
    case 0x02: {
      auto byte = ReceiveWithWait();
      // A byte leaves AH at 0, so even 0xFF cannot be mistaken for the time-out value.
      regs.ax = byte ? *byte : kTimedOut;
      break;
    }
    case 0x04:
      fossil_initialised_ = true;
      link.SetDtr(true);
      regs.ax = kFossilSignature;
      regs.set_bl(kFossilMaxFunction);
      regs.set_bh(kFossilRevision);
      break;
    case 0x05:
      // DTR is left as it is: ending the driver does not hang up.
      fossil_initialised_ = false;
      break;
    case 0x06:
      link.SetDtr(regs.al() != 0);
      break;
    case 0x07:
      regs.set_al(0x1C);
      regs.set_ah(18);
      regs.dx = 55;
      break;
    case 0x08:
      link.Flush();
      break;
    case 0x09:
      link.DiscardOutput();
      break;
    case 0x0A:
      // Bytes still on the line are fetched first so that they are discarded too; otherwise the
      // next pull would bring them in.
      rx_.Pull(LinkReceiver::When::kNow);
      rx_.Clear();
      break;
    case 0x0B: {
      uint8_t byte = regs.al();
      if (link.SendRoom() > 0) {
        link.Send(std::span<const uint8_t>(&byte, 1));
        regs.ax = 1;
      } else {
        regs.ax = 0;
      }
      break;
    }
    case 0x0C:
      rx_.Pull(LinkReceiver::When::kNow);
      // A peek: the byte stays in the receiver. A waiting 0xFF reads as 0x00FF, distinct from the
      // 0xFFFF for none.
      regs.ax = rx_.empty() ? 0xFFFF : rx_.front();
      break;
    case 0x0F:
      fossil_flow_ = regs.al();
      break;
    case 0x18: {
      rx_.Pull(LinkReceiver::When::kNow);
      // Sized to the request first to give TakeInto() its room, then cut to what came: CX = 100
      // with 7 bytes waiting leaves 7 in data and in AX.
      regs.data.resize(regs.cx);
      size_t n = rx_.TakeInto(regs.data);
      regs.data.resize(n);
      regs.ax = static_cast<uint16_t>(n);
      break;
    }
    case 0x19: {
      // The smallest of the three limits counts: CX = 500 with 300 bytes of data and room for 200
      // sends 200. AX tells the program how many were taken.
      size_t n = std::min<size_t>({regs.cx, regs.data.size(), link.SendRoom()});
      link.Send(std::span<const uint8_t>(regs.data.data(), n));
      regs.ax = static_cast<uint16_t>(n);
      break;
    }
    case 0x1B: {
      std::array<uint8_t, 19> info{};
      PutWord(info, 0, static_cast<uint16_t>(info.size()));
      info[2] = kFossilRevision;
      info[3] = 1;  // the driver's own revision
      // 4..7: no identification string in the PC's memory (0000:0000).
      PutWord(info, 8, Word16(LinkReceiver::kCapacity));
      PutWord(info, 10, Word16(LinkReceiver::kCapacity - rx_.size()));
      PutWord(info, 12, Word16(kLinkSendCapacity));
      PutWord(info, 14, Word16(link.SendRoom()));
      info[16] = 80;
      info[17] = 25;
      info[18] = 0x23;  // 38,400 bps, 8 bits, no parity, one stop bit
      // A smaller CX gets just the start of the block: CX = 4 copies the size word and the two
      // revision bytes.
      size_t n = std::min<size_t>(regs.cx, info.size());
      regs.data.assign(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(n));
      regs.ax = static_cast<uint16_t>(n);
      break;
    }
    default:
      break;
  }
}

void Int14Drivers::Extended(Registers& regs) {
  Link& link = rx_.link();
  switch (regs.ah()) {
    case 0x02: {
      auto byte = ReceiveWithWait();
      regs.ax = byte ? *byte : kTimedOut;
      break;
    }
    case 0x03:
      regs.ax = Status(false);
      break;
    case 0x0B:
      link.SetDtr(false);
      break;
    case 0x0E: {
      // Unlike the FOSSIL block write, this does not ask for the send room; a program learns that
      // through function 12h.
      size_t n = std::min<size_t>(regs.cx, regs.data.size());
      link.Send(std::span<const uint8_t>(regs.data.data(), n));
      regs.ax = static_cast<uint16_t>(n);
      break;
    }
    case 0x12:
      regs.ax = Word16(link.SendRoom(options_.send_room_wait));
      break;
    case 0x13:
      link.SetDtr(true);
      break;
    case 0x1E:
      extended_flow_ = regs.bx;
      break;
    default:
      break;
  }
}

}  // namespace korvash
