/*
 * Latches rising edges on the interrupt lines as bits in irr_, moves the best unmasked one to isr_
 * when it is acknowledged, and clears it there on an EOI. Port writes set the mask, the vector
 * base and the EOI mode. Calls that can change irr_ or imr_ finish with Settle, so the core's flag
 * follows them.
 */
#include "platform/pc/pic8259.h"

namespace korvash {

Pic8259::Pic8259(uint8_t mask) : imr_(mask) {
  Settle();
}

// In-service bits are left out, so with IRQ 4 in service and IRQ 5 waiting unmasked this says yes
// although Serve returns nothing.
void Pic8259::Settle() {
  SetMayRequest((irr_ & static_cast<uint8_t>(~imr_)) != 0);
}

void Pic8259::SetLine(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  bool was = (lines_ & bit) != 0;
  // lines_ still holds the old level here, so raising a line that is already high adds no request.
  if (level && !was) irr_ |= bit;
  if (!level) irr_ &= static_cast<uint8_t>(~bit);
  lines_ = level ? (lines_ | bit) : (lines_ & static_cast<uint8_t>(~bit));
  Settle();
}

std::optional<uint8_t> Pic8259::Acknowledge() {
  std::optional<uint8_t> vector = Serve();
  Settle();
  return vector;
}

std::optional<uint8_t> Pic8259::Serve() {
  uint8_t waiting = irr_ & static_cast<uint8_t>(~imr_);
  if (waiting == 0) return std::nullopt;
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    // Testing this before waiting makes a level block itself too: with isr_ 10h and 28h waiting,
    // IRQ 3 is served but IRQ 5 is held.
    if (isr_ & bit) return std::nullopt;  // held back by one in service
    if (waiting & bit) {
      irr_ &= static_cast<uint8_t>(~bit);
      if (!auto_eoi_) isr_ |= bit;
      return static_cast<uint8_t>(vector_base_ + irq);
    }
  }
  return std::nullopt;
}

void Pic8259::EndOfInterrupt(std::optional<int> level) {
  if (level) {
    isr_ &= static_cast<uint8_t>(~(1u << *level));
    return;
  }
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) {
      isr_ &= static_cast<uint8_t>(~bit);
      return;
    }
  }
}

uint8_t Pic8259::In(uint16_t port) {
  if (port == kDataPort) return imr_;
  if (poll_) {
    poll_ = false;
    std::optional<uint8_t> vector = Acknowledge();
    return vector ? static_cast<uint8_t>(0x80 | (*vector - vector_base_)) : 0x00;
  }
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Out(uint16_t port, uint8_t value) {
  Program(port, value);
  Settle();
}

void Pic8259::Program(uint16_t port, uint8_t value) {
  if (port == kDataPort) {
    switch (next_icw_) {
      case 2:
        // Clearing the low three bits keeps base + IRQ within a byte: F8h + 7 = FFh.
        vector_base_ = value & 0xF8;
        next_icw_ = cascaded_ ? 3 : (wants_icw4_ ? 4 : 0);
        return;
      case 3:
        next_icw_ = wants_icw4_ ? 4 : 0;
        return;
      case 4:
        auto_eoi_ = (value & 0x02) != 0;
        next_icw_ = 0;
        return;
      default:
        imr_ = value;
        return;
    }
  }
  // Tested before OCW3 because an ICW1 may have bit 3 set too. lines_ is kept, so a line still
  // high needs a new edge.
  if (value & 0x10) {  // ICW1
    next_icw_ = 2;
    wants_icw4_ = (value & 0x01) != 0;
    cascaded_ = (value & 0x02) == 0;
    imr_ = 0;
    irr_ = 0;
    isr_ = 0;
    auto_eoi_ = false;
    read_isr_ = false;
    poll_ = false;
    return;
  }
  if (value & 0x08) {  // OCW3
    if (value & 0x04) poll_ = true;
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: bits 7-5 are the command, 2-0 the level of the specific forms.
  switch (value >> 5) {
    case 0b001:  // non-specific EOI
    case 0b101:  // rotate on non-specific EOI
      EndOfInterrupt(std::nullopt);
      break;
    case 0b011:  // specific EOI
    case 0b111:  // rotate on specific EOI
      EndOfInterrupt(value & 0x07);
      break;
    default:
      break;
  }
}

}  // namespace korvash
