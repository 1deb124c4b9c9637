// The first 8259 interrupt controller of the PC, at ports 20h and 21h, as
// the virtual PC's InterruptController.
//
// It comes initialised as the BIOS leaves it: vectors 08h + IRQ, fixed
// priority (IRQ 0 highest), edge-triggered, normal EOI, and the mask register
// B8h: IRQ 0 (timer), 1 (keyboard), 2 (cascade) and 6 (floppy) unmasked,
// IRQ 3, 4, 5 and 7 masked.  (Nothing in the virtual PC raises IRQ 0, 1, 2
// or 6.)  A rising edge on a line sets its request bit, which waits, masked
// or not, until it is acknowledged or the line drops again (a request that
// was withdrawn is not delivered).  The processor acknowledges the highest
// unmasked request that no interrupt in service at the same or a higher
// priority holds back; it then stays in service until an EOI.
//
// Port 20h takes OCW2 (20h non-specific EOI: the highest in-service level;
// 6xh specific EOI; the rotating forms end the interrupt but priority stays
// fixed; the other commands change nothing) and OCW3 (which register port
// 20h reads: IRR, the default, or ISR; the poll command, after which the
// next read of port 20h acknowledges the highest request and returns 80h +
// its level, or 00h when none).  An ICW1 starts the initialisation sequence
// (ICW2 the vector base, ICW3 when cascaded, ICW4 when asked for; its bit 1
// selects automatic EOI), which clears the mask, the requests and the
// in-service bits.  Port 21h reads and writes the mask register.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pc/vpc.h"

namespace korvash {

class Pic8259 : public IoDevice, public InterruptController {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kDataPort = 0x21;
  static constexpr uint8_t kBiosMask = 0xB8;
  static constexpr uint8_t kBiosVectorBase = 0x08;
  static constexpr uint8_t kNonSpecificEoi = 0x20;

  explicit Pic8259(uint8_t mask = kBiosMask);

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  std::optional<uint8_t> Acknowledge() override;

  // A device's interrupt line, IRQ 0 to 7 (others are not on this chip).
  void SetLine(int irq, bool level);

  uint8_t imr() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t vector_base() const { return vector_base_; }

 private:
  std::optional<uint8_t> Serve();
  void Program(uint16_t port, uint8_t value);
  void EndOfInterrupt(std::optional<int> level);
  // Tells the core whether an unmasked request is raised.
  void Settle();

  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  uint8_t vector_base_ = kBiosVectorBase;
  bool auto_eoi_ = false;
  bool read_isr_ = false;
  bool poll_ = false;
  // The initialisation sequence: the ICW that port 21h takes next (2 to 4),
  // 0 outside it.
  int next_icw_ = 0;
  bool cascaded_ = false;
  bool wants_icw4_ = false;
};

}  // namespace korvash
