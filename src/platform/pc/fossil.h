// The two serial drivers behind INT 14h: a FOSSIL driver and the extended
// INT 14h interface for ports above 8, both on the caller's line.
//
// One INT 14h handler serves both, by the port in DX.  For the node's port
// `comm_port` (1 for COM1):
//   - DX = comm_port - 1 is the FOSSIL's port (unless the FOSSIL is absent);
//   - DX = comm_port - 8, as a 16-bit value (FFF9h for port 1), is the
//     extended interface's port.
// The two numbers never meet (they differ by 7), so a call is never in
// doubt.  Every other DX, and the FOSSIL's when it is absent, is a port with
// nothing behind it: status 03h gives AX = 0000h (no data, no carrier), peek
// 0Ch gives FFFFh, receive 02h gives AX = 8000h (timed out) at once, free
// space 12h gives 0, and every other function (initialise 04h included,
// which then leaves AX as it was instead of 1954h) returns with the
// registers unchanged.  With no port configured (comm_port 0) nothing
// answers.
//
// The FOSSIL (revision 5 functions, the serial ones): 00h set speed (the
// line keeps its own; AX = status), 01h send AL with wait (AX = status),
// 02h receive with wait (AH = 00h, AL = the byte; the wait is bounded by
// `receive_wait`, after which, or when the caller has gone, AX = 8000h),
// 03h status (AH: bit 0 data waits, bit 1 overrun, bits 5 and 6 transmitter
// empty; AL: bit 3 always, bit 4 CTS, bit 5 DSR, bit 6 RI, bit 7 DCD),
// 04h initialise (AX = 1954h, BL = 1Bh the highest function, BH = 05h the
// revision; raises DTR), 05h de-initialise (DTR unchanged), 06h DTR (AL = 1
// raise, 0 drop), 07h timer tick (AL = 1Ch, AH = 18 ticks a second, DX = 55
// ms), 08h wait until sent, 09h purge output, 0Ah purge input, 0Bh send AL
// without wait (AX = 1 taken, 0 no room), 0Ch peek (AX = FFFFh when nothing
// waits, else AH = 00h and AL the byte, which stays), 0Fh flow control (AL
// bits: 0 XON/XOFF sending, 1 CTS/RTS, 3 XON/XOFF receiving; kept: the line
// paces itself), 18h read block (up to CX bytes into ES:DI, no wait; AX =
// count), 19h write block (CX bytes from ES:DI; AX = count taken), 1Bh
// driver information (the 19-byte structure into ES:DI, at most CX bytes;
// AX = bytes stored).  The console functions (0Dh, 0Eh, 10h to 17h) and
// 1Ah (break) are not served: the registers come back unchanged.  ES:DI and
// ES:BX stand for Registers.data.
//
// The extended interface: 02h read (as the FOSSIL's 02h), 03h status (as
// the FOSSIL's, without AL bit 3), 0Bh drop DTR, 0Eh write CX bytes from
// ES:BX (AX = count), 12h free room of the transmit buffer (AX, unsigned;
// when less than half is free it first waits up to `send_room_wait` for the
// line to take some, so that a sender that loops on it does not spin),
// 13h raise DTR, 1Eh flow control (BX = 10 x handshake; kept).  Others
// return with the registers unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/pc/link_receiver.h"
#include "platform/pc/vpc.h"

namespace korvash {

struct Int14Options {
  int comm_port = 0;  // the node's port, 1 for COM1; 0 none
  bool fossil_present = true;
  std::chrono::milliseconds receive_wait{5000};
  std::chrono::milliseconds send_room_wait{50};
};

class Int14Drivers {
 public:
  static constexpr uint16_t kFossilSignature = 0x1954;
  static constexpr uint8_t kFossilMaxFunction = 0x1B;
  static constexpr uint8_t kFossilRevision = 5;

  Int14Drivers(LinkReceiver& receiver, Int14Options options);

  // The INT 14h entry.
  void Interrupt(Registers& regs);
  // Called at the end of every INT 14h call: the UART on the same ring
  // sets its interrupt line for what the call took or read.
  void SetAfterCall(std::function<void()> after) { after_call_ = std::move(after); }

  uint16_t fossil_port() const { return static_cast<uint16_t>(options_.comm_port - 1); }
  uint16_t extended_port() const { return static_cast<uint16_t>(options_.comm_port - 8); }
  bool fossil_initialised() const { return fossil_initialised_; }
  uint8_t fossil_flow_control() const { return fossil_flow_; }
  uint16_t extended_flow_control() const { return extended_flow_; }

 private:
  void Fossil(Registers& regs);
  void Extended(Registers& regs);
  void Absent(Registers& regs);
  uint16_t Status(bool fossil);
  // The next byte, waiting as 02h does; nothing when none came.
  std::optional<uint8_t> ReceiveWithWait();

  LinkReceiver& rx_;
  Int14Options options_;
  std::function<void()> after_call_;
  bool fossil_initialised_ = false;
  bool overrun_ = false;
  uint8_t fossil_flow_ = 0;
  uint16_t extended_flow_ = 0;
};

}  // namespace korvash
