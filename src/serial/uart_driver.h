// The internal UART driver: one 8250-family UART on the first 8259.
//
// It receives into a ring from its interrupt handler and sends by polling,
// byte by byte, with no transmit interrupt and no buffer.  It never sets the
// line speed or the character format: the UART keeps what the host left.
// The port layer uses it as the whole port driver for a node not set up for
// a FOSSIL and, with a FOSSIL, for sending, the carrier and DTR/RTS.
//
// Everything goes through the virtual PC as it would on a PC: the UART's
// and the 8259's registers through In/Out, the interrupt vector through
// INT 21h functions 35h and 25h, the multitasker through INT 15h.  The
// receive handler is registered with the PC once, at an address of its own;
// the driver state lives with it (the handler needs nothing else).
//
// The receive ring holds at most kReceiveRingSize - 1 bytes: the ring is
// empty when the indices are equal, and a byte that arrives when one more
// would make them equal again is dropped.  The bytes already waiting stay
// and come back in order.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/pc/vpc.h"

namespace korvash {

class Waiter;

inline constexpr size_t kReceiveRingSize = 1152;
inline constexpr size_t kReceiveRingHolds = kReceiveRingSize - 1;

// The driver state, one for the whole program, with its initial values.
struct UartState {
  uint16_t base_address = 0x2F8;
  uint8_t vector_number = 0x0B;  // IRQ + 8
  uint8_t handshake = 1;         // not 0: wait for CTS before each byte sent
  uint8_t enable_mask = 0xF7;    // NOT (1 shl IRQ)
  uint16_t write_index = 0;      // filled next by the receive handler
  uint16_t read_index = 0;       // taken next by the program
  std::array<uint8_t, kReceiveRingSize> ReceiveRing{};
  FarPtr saved_vector{};
  bool installed = false;
};

class InternalUart {
 public:
  // UartSend gives up what is left of a text when the UART has not taken a
  // byte for this long (transmitter not ready, or CTS held low).
  static constexpr std::chrono::milliseconds kSendStallLimit{2000};
  // How often a waiting UartSend looks at the registers again.
  static constexpr std::chrono::milliseconds kSendPollInterval{10};

  // Registers the receive handler with `pc`.  `waiter` paces the bounded
  // waits of sending (its clock and its sleep).  Both must outlive the
  // driver; the handler itself stays valid for the PC's life.
  static ErrorOr<std::unique_ptr<InternalUart>> Create(VirtualPc& pc, Waiter& waiter);

  VirtualPc& pc() { return pc_; }
  Waiter& waiter() { return waiter_; }
  UartState& state() { return *state_; }
  const UartState& state() const { return *state_; }
  // Where the receive handler is.
  FarPtr handler() const { return handler_; }
  // A send gave up for lack of progress, and no byte has gone since: later
  // texts do not wait again until the UART takes a byte.
  bool send_stalled() const { return send_stalled_; }
  void set_send_stalled(bool stalled) { send_stalled_ = stalled; }

 private:
  InternalUart(VirtualPc& pc, Waiter& waiter, std::shared_ptr<UartState> state, FarPtr handler)
      : pc_(pc), waiter_(waiter), state_(std::move(state)), handler_(handler) {}

  VirtualPc& pc_;
  Waiter& waiter_;
  std::shared_ptr<UartState> state_;
  FarPtr handler_;
  bool send_stalled_ = false;
};

// Hooks the IRQ (0..7) and starts reception, with interrupts disabled from
// the first step to the last.  An IRQ outside 0..7 (not on this 8259) keeps
// the base address and handshake, for sending and the modem lines, and
// hooks nothing.
void UartInstall(InternalUart& uart, uint16_t base_address, int irq, int handshake);
// Stops reception, masks the IRQ and puts the saved vector back; DTR and
// RTS stay as they are.
void UartRemove(InternalUart& uart);
// Sends every byte of the text, polled (see kSendStallLimit).
void UartSend(InternalUart& uart, std::string_view text);
// The next received byte, or 0 when the ring is empty.
uint16_t UartRead(InternalUart& uart);
// 1 when a byte is waiting, else 0.
int UartDataReady(InternalUart& uart);
// Overwrites the ring's bytes that were taken; what waits stays.
void UartWipeTaken(InternalUart& uart);
// 1 when DCD (bit 7 of the modem status register) is set, else 0.
int UartCarrier(InternalUart& uart);
// Modem control register = (register AND FEh) OR value (0 or 1).
void UartSetDtr(InternalUart& uart, int value);
// Modem control register = (register AND FDh) OR value (0 or 2).
void UartSetRts(InternalUart& uart, int value);

// INT 15h with AX = 1000h: the rest of the time slice to a multitasker.
void MultitaskerPause(VirtualPc& pc);

}  // namespace korvash
