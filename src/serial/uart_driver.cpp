#include "serial/uart_driver.h"

#include <algorithm>

#include "platform/clock/waiter.h"

namespace korvash {

namespace {

// UART registers, from the base address.
constexpr uint16_t kData = 0;  // receive buffer / transmit holding register
constexpr uint16_t kInterruptEnable = 1;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kDivisorLatchAccess = 0x80;
constexpr uint8_t kReceiveInterruptOnly = 0x01;
constexpr uint8_t kDtrRtsOut2 = 0x0B;
constexpr uint8_t kTransmitterEmpty = 0x20;  // line status bit 5
constexpr uint8_t kClearToSend = 0x10;       // modem status bit 4
constexpr uint8_t kCarrierDetect = 0x80;     // modem status bit 7

// The first 8259.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr int kIrqCount = 8;
constexpr uint8_t kFirstIrqVector = 8;

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kSetVector = 0x25;
constexpr uint8_t kGetVector = 0x35;
constexpr uint8_t kSystemServices = 0x15;
constexpr uint16_t kGiveUpTimeSlice = 0x1000;

// The sum is cut to 16 bits, so a base near the top wraps: 0xFFFC with offset 6 gives port 0x0002.
uint16_t Register(const UartState& st, uint16_t offset) {
  return static_cast<uint16_t>(st.base_address + offset);
}

// The function goes in AH and the vector in AL, so 0x35 and 0x0C make AX = 0x350C. The get call
// answers in ES:BX and the set call takes DS:DX, which the callers read or fill themselves.
void DosVectorCall(VirtualPc& pc, uint8_t function, uint8_t vector, Registers& regs) {
  regs.ax = static_cast<uint16_t>(function << 8 | vector);
  pc.Int(kDosInterrupt, regs);
}

// The receive handler: one byte per interrupt, stored unless the ring is
// full, then the end of interrupt.
void ReceiveHandler(VirtualPc& pc, UartState& st) {
  // The read comes before the check for room because it also clears the UART's receive request,
  // even for a byte that is then dropped.
  const uint8_t byte = pc.In(Register(st, kData));
  const uint16_t next = static_cast<uint16_t>((st.write_index + 1) % kReceiveRingSize);
  if (next != st.read_index) {
    st.ReceiveRing[st.write_index] = byte;
    st.write_index = next;
  }
  // Needed on the full-ring path too: until the 8259 gets it, the IRQ stays in service and no
  // further receive interrupt is delivered.
  pc.Out(kPicCommand, kEndOfInterrupt);
}

// Waits until `bit` of the register at `port` is set, after a first look
// found it clear.  Gives up after the stall limit.
[[gnu::noinline]] bool WaitForBitSlowly(InternalUart& uart, uint16_t port, uint8_t bit) {
  VirtualPc& pc = uart.pc();
  Waiter& waiter = uart.waiter();
  const Waiter::TimePoint give_up = waiter.Now() + InternalUart::kSendStallLimit;
  for (;;) {
    const Waiter::TimePoint now = waiter.Now();
    if (now >= give_up) {
      uart.set_send_stalled(true);
      return false;
    }
    waiter.SleepUntil(std::min(now + InternalUart::kSendPollInterval, give_up));
    if (pc.In(port) & bit) return true;
  }
}

// UartSend's loop, one for each handshake setting.  Each byte: the
// transmitter's bit, CTS with the handshake, then the holding register.
// The first look at a bit is here; only a bit found clear leads to the
// wait, and none while an earlier send has given up and no byte has gone
// since: the first byte then goes only if the UART takes it at once.
template <bool kHandshake>
void SendPolled(InternalUart& uart, std::string_view text) {
  VirtualPc& pc = uart.pc();
  const UartState& st = uart.state();
  const uint16_t line_status = Register(st, kLineStatus);
  const uint16_t modem_status = Register(st, kModemStatus);
  const uint16_t data = Register(st, kData);
  const char* next = text.data();
  const char* const end = next + text.size();
  if (next == end) return;
  if (uart.send_stalled()) {
    if (!(pc.In(line_status) & kTransmitterEmpty)) return;
    if (kHandshake && !(pc.In(modem_status) & kClearToSend)) return;
    pc.Out(data, static_cast<uint8_t>(*next++));
    uart.set_send_stalled(false);
  }
  for (; next != end; ++next) {
    if (!(pc.In(line_status) & kTransmitterEmpty) &&
        !WaitForBitSlowly(uart, line_status, kTransmitterEmpty)) {
      return;
    }
    if (kHandshake && !(pc.In(modem_status) & kClearToSend) &&
        !WaitForBitSlowly(uart, modem_status, kClearToSend)) {
      return;
    }
    pc.Out(data, static_cast<uint8_t>(*next));
  }
}

}  // namespace

ErrorOr<std::unique_ptr<InternalUart>> InternalUart::Create(VirtualPc& pc, Waiter& waiter) {
  auto state = std::make_shared<UartState>();
  // The PC keeps the handler (and with it the state) for its whole life, so
  // a vector left pointing at it never reaches freed memory.
  VirtualPc* machine = &pc;
  // The lambda takes its own share of the state here, before the move below empties the local
  // pointer.
  FarPtr handler =
      TRY(pc.RegisterHandler([machine, state](Registers&) { ReceiveHandler(*machine, *state); }));
  return std::unique_ptr<InternalUart>(new InternalUart(pc, waiter, std::move(state), handler));
}

void UartInstall(InternalUart& uart, uint16_t base_address, int irq, int handshake) {
  VirtualPc& pc = uart.pc();
  UartState& st = uart.state();
  pc.Cli();
  st.handshake = static_cast<uint8_t>(handshake & 0xFF);
  st.base_address = base_address;
  if (irq >= 0 && irq < kIrqCount) {
    st.vector_number = static_cast<uint8_t>(irq + kFirstIrqVector);
    // IRQ 4 gives vector 0x0C and mask 0xEF, a single clear bit that opens that line when ANDed
    // into the 8259's mask.
    st.enable_mask = static_cast<uint8_t>(~(1u << irq));

    Registers found;
    DosVectorCall(pc, kGetVector, st.vector_number, found);
    st.saved_vector = FarPtr{found.es, found.bx};

    st.write_index = 0;
    st.read_index = 0;

    Registers hook;
    hook.ds = uart.handler().segment;
    hook.dx = uart.handler().offset;
    DosVectorCall(pc, kSetVector, st.vector_number, hook);

    // While the divisor latch bit is set, offsets 0 and 1 reach the speed divisor, so it is
    // cleared before interrupt enable is written; the other format bits are kept.
    const uint8_t line_control = pc.In(Register(st, kLineControl));
    pc.Out(Register(st, kLineControl), line_control & static_cast<uint8_t>(~kDivisorLatchAccess));
    pc.Out(Register(st, kInterruptEnable), kReceiveInterruptOnly);
    pc.Out(Register(st, kModemControl), kDtrRtsOut2);
    // The line is opened last, when the vector, the ring indices and the UART are ready; the AND
    // leaves the other IRQs' bits alone.
    pc.Out(kPicMask, pc.In(kPicMask) & st.enable_mask);
    st.installed = true;
  }
  pc.Sti();
}

void UartRemove(InternalUart& uart) {
  VirtualPc& pc = uart.pc();
  UartState& st = uart.state();
  pc.Cli();
  pc.Out(Register(st, kInterruptEnable), 0);
  if (st.installed) {
    const int irq = st.vector_number - kFirstIrqVector;
    // Only this IRQ's bit is set, so mask changes made to other lines since the install survive.
    pc.Out(kPicMask, static_cast<uint8_t>(pc.In(kPicMask) | (1u << irq)));
    Registers restore;
    restore.ds = st.saved_vector.segment;
    restore.dx = st.saved_vector.offset;
    DosVectorCall(pc, kSetVector, st.vector_number, restore);
    st.installed = false;
  }
  pc.Sti();
}

void UartSend(InternalUart& uart, std::string_view text) {
  if (uart.state().handshake != 0) {
    SendPolled<true>(uart, text);
  } else {
    SendPolled<false>(uart, text);
  }
}

uint16_t UartRead(InternalUart& uart) {
  InterruptsDisabled cli(uart.pc());
  UartState& st = uart.state();
  // A received zero byte also returns 0, so callers ask UartDataReady first to tell the two apart.
  if (st.read_index == st.write_index) return 0;
  const uint8_t byte = st.ReceiveRing[st.read_index];
  st.read_index = static_cast<uint16_t>((st.read_index + 1) % kReceiveRingSize);
  return byte;
}

void UartWipeTaken(InternalUart& uart) {
  UartState& st = uart.state();
  // Adding the size first keeps the difference from going below zero: write 2 and read 1150 give 4
  // waiting, so the 1148 slots from 2 to 1149 are cleared. Equal indices clear the whole ring.
  const size_t waiting =
      (st.write_index + kReceiveRingSize - st.read_index % kReceiveRingSize) % kReceiveRingSize;
  for (size_t i = 0; i < kReceiveRingSize - waiting; ++i) {
    st.ReceiveRing[(st.write_index + i) % kReceiveRingSize] = 0;
  }
}

int UartDataReady(InternalUart& uart) {
  InterruptsDisabled cli(uart.pc());
  const UartState& st = uart.state();
  return st.read_index != st.write_index ? 1 : 0;
}

int UartCarrier(InternalUart& uart) {
  return (uart.pc().In(Register(uart.state(), kModemStatus)) & kCarrierDetect) != 0 ? 1 : 0;
}

void UartSetDtr(InternalUart& uart, int value) {
  VirtualPc& pc = uart.pc();
  const uint16_t mcr = Register(uart.state(), kModemControl);
  pc.Out(mcr, static_cast<uint8_t>((pc.In(mcr) & 0xFE) | (value & 0x01)));
}

void UartSetRts(InternalUart& uart, int value) {
  VirtualPc& pc = uart.pc();
  const uint16_t mcr = Register(uart.state(), kModemControl);
  // The value is the bit itself, so RTS is raised with 2; a 1 would be masked to 0 and lower it.
  pc.Out(mcr, static_cast<uint8_t>((pc.In(mcr) & 0xFD) | (value & 0x02)));
}

void MultitaskerPause(VirtualPc& pc) {
  Registers regs;
  regs.ax = kGiveUpTimeSlice;
  pc.Int(kSystemServices, regs);
}

}  // namespace korvash
