/*
 * Runs a small real-mode machine in software: paged memory, a port table, and calls through
 * interrupt vectors to C++ handlers. A software interrupt reads its vector from low memory and
 * turns the far address found there back into a handler slot; a hardware request takes the same
 * path once the controller has named the vector. Whether a request can be taken now is kept in one
 * word, hold_, which the flag, the controller link, port accesses and the delivery loop update. A
 * controller and its core point at each other, so whichever goes first clears the other's pointer.
 */
#include "platform/pc/vpc.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace korvash {

namespace {

FarPtr Step(FarPtr at, size_t n) {
  return {at.segment, static_cast<uint16_t>(at.offset + n)};
}

// A controller that keeps offering requests (a device model that raises
// its line again from inside the handler, say) must not hang the program:
// after this many interrupts at one point the rest wait for the next one.
constexpr int kMaxDeliveriesPerPoint = 65536;

}  // namespace

// --- PcMemory ---

PcMemory::PcMemory() = default;

PcMemory::Page& PcMemory::PageAt(uint32_t linear) {
  std::unique_ptr<Page>& page = pages_[linear / kPageSize];
  // Linear() masks to 20 bits, so the index stays within the 256 pages. Reads must not come here,
  // or they would allocate pages for memory that was only looked at.
  if (!page) page = std::make_unique<Page>();
  return *page;
}

uint8_t PcMemory::ReadByte(FarPtr at) const {
  const uint32_t linear = at.Linear();
  const Page* page = pages_[linear / kPageSize].get();
  return page != nullptr ? page->bytes[linear % kPageSize] : 0;
}

uint16_t PcMemory::ReadWord(FarPtr at) const {
  return static_cast<uint16_t>(ReadByte(at) | ReadByte(Step(at, 1)) << 8);
}

void PcMemory::WriteByte(FarPtr at, uint8_t value) {
  uint32_t linear = at.Linear();
  Page& page = PageAt(linear);
  // Protection is per byte: a word write with one half in ROM still changes the other half.
  if (!page.read_only[linear % kPageSize]) page.bytes[linear % kPageSize] = value;
}

void PcMemory::WriteWord(FarPtr at, uint16_t value) {
  WriteByte(at, static_cast<uint8_t>(value & 0xFF));
  WriteByte(Step(at, 1), static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> PcMemory::ReadBytes(FarPtr at, size_t count) const {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = ReadByte(Step(at, i));
  return out;
}

void PcMemory::WriteBytes(FarPtr at, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) WriteByte(Step(at, i), bytes[i]);
}

void PcMemory::PlaceRom(FarPtr at, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint32_t linear = Step(at, i).Linear();
    Page& page = PageAt(linear);
    // Stored directly, since WriteByte would refuse a byte that an earlier call had made
    // read-only.
    page.bytes[linear % kPageSize] = bytes[i];
    page.read_only[linear % kPageSize] = true;
  }
}

void PcMemory::PlaceRom(FarPtr at, std::string_view text) {
  PlaceRom(at,
           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void PcMemory::PlaceDeviceName(uint16_t segment, std::string_view name) {
  std::array<uint8_t, 8> field;
  field.fill(' ');
  std::copy_n(name.begin(), std::min<size_t>(name.size(), field.size()), field.begin());
  WriteBytes({segment, 0x000A}, field);
}

// --- IoPortBus ---

namespace {

class EmptyAddress : public IoDevice {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
};

}  // namespace

IoPortBus::IoPortBus() : empty_(std::make_unique<EmptyAddress>()) {
  devices_.fill(empty_.get());
}

ErrorOr<void> IoPortBus::Attach(uint16_t first, uint32_t count, IoDevice& device) {
  if (count == 0) return Error::Message("an I/O range of no ports");
  // Summed in 64 bits: 1 + FFFFFFFFh in 32 bits would come to 0 and pass the range check below.
  uint64_t end = static_cast<uint64_t>(first) + count;
  char range[48];
  std::snprintf(range, sizeof range, "I/O ports %Xh to %llXh", static_cast<unsigned>(first),
                static_cast<unsigned long long>(end - 1));
  if (end > 0x10000) return Error::Message(std::string(range) + " are not all on the bus");
  for (const Range& r : ranges_) {
    // Both ranges are half-open, so neighbours pass: 3F0h..3F8h beside 3F8h..400h fails the second
    // test, as 3F8h < 3F8h is false.
    if (first < r.end && r.first < end) {
      return Error::Message(std::string(range) + " overlap a device already attached");
    }
  }
  // Slot 0 belongs to empty_ and slot numbers are bytes, which leaves 255 ranges. A device
  // attached to two ranges uses two slots.
  if (ranges_.size() >= kSlots - 1) return Error::Message(std::string(range) + ": the bus is full");
  ranges_.push_back({first, static_cast<uint32_t>(end), &device});
  Rebuild();
  return {};
}

void IoPortBus::Detach(IoDevice& device) {
  std::erase_if(ranges_, [&](const Range& r) { return r.device == &device; });
  Rebuild();
}

void IoPortBus::Rebuild() {
  // Starting from nothing sends the ports of a detached range back to slot 0; the remaining ranges
  // are then numbered afresh from 1.
  slot_.fill(0);
  devices_.fill(empty_.get());
  size_t used = 1;
  for (const Range& r : ranges_) {
    const auto slot = static_cast<uint8_t>(used++);
    devices_[slot] = r.device;
    // The counter is wider than a port number because r.end may be 10000h, which 16 bits cannot
    // reach.
    for (uint32_t port = r.first; port < r.end; ++port) slot_[port] = slot;
  }
}

// --- VirtualPc ---

VirtualPc::VirtualPc() {
  // The DOS kernel's entry is the first handler; it cannot fail on a fresh
  // machine, which has every slot free.
  auto dos = InstallService(kDosVector, [this](Registers& regs) { Dos(regs); });
  (void)dos;
  dos_functions_[0x25] = [this](Registers& regs) { SetVector(regs.al(), {regs.ds, regs.dx}); };
  dos_functions_[0x35] = [this](Registers& regs) {
    FarPtr v = GetVector(regs.al());
    regs.es = v.segment;
    regs.bx = v.offset;
  };
}

VirtualPc::~VirtualPc() {
  if (controller_ != nullptr) controller_->core_ = nullptr;
}

InterruptController::~InterruptController() {
  // Only the link is undone here. Acknowledge() must not be called from this point, as the derived
  // controller is already destroyed.
  if (core_ != nullptr) core_->SetInterruptController(nullptr);
}

void VirtualPc::SetInterruptController(InterruptController* controller) {
  // The old link is cut before the new one is made, so setting the same controller again ends with
  // it linked. Nothing is delivered here: a waiting request is taken at the next delivery point.
  if (controller_ != nullptr) controller_->core_ = nullptr;
  if (controller != nullptr && controller->core_ != nullptr && controller->core_ != this) {
    controller->core_->SetInterruptController(nullptr);
  }
  controller_ = controller;
  if (controller != nullptr) controller->core_ = this;
  Hold(kHeldByController, controller == nullptr || !controller->MayRequest());
}

ErrorOr<FarPtr> VirtualPc::RegisterHandler(InterruptHandler handler) {
  if (next_slot_ >= kHandlerSlots) {
    return Error::Message("no room for another interrupt handler (" +
                          std::to_string(kHandlerSlots) + " are registered)");
  }
  // Two paragraphs are 32 bytes, so slot 1 is at D002:0000 and the last, 4095, at EFFE:0000.
  FarPtr at{static_cast<uint16_t>(kHandlerSegment + next_slot_ * 2), 0};
  ++next_slot_;
  handlers_.push_back(std::make_unique<InterruptHandler>(std::move(handler)));
  return at;
}

ErrorOr<FarPtr> VirtualPc::InstallService(uint8_t vector, InterruptHandler handler) {
  // When no slot is left this returns the error before the vector is touched.
  FarPtr at = TRY(RegisterHandler(std::move(handler)));
  SetVector(vector, at);
  return at;
}

FarPtr VirtualPc::GetVector(uint8_t vector) const {
  // Each entry is four bytes, offset word first: vector 14h has its offset at 50h and its segment
  // at 52h.
  uint16_t entry = static_cast<uint16_t>(vector * 4);
  return {memory_.ReadWord({0, static_cast<uint16_t>(entry + 2)}), memory_.ReadWord({0, entry})};
}

void VirtualPc::SetVector(uint8_t vector, FarPtr target) {
  uint16_t entry = static_cast<uint16_t>(vector * 4);
  memory_.WriteWord({0, entry}, target.offset);
  memory_.WriteWord({0, static_cast<uint16_t>(entry + 2)}, target.segment);
}

void VirtualPc::Int(uint8_t vector, Registers& regs) {
  bool was_enabled = interrupts_enabled_;
  SetInterruptFlag(false);
  CallHandler(GetVector(vector), regs);
  // The flag must be back before DeliverPending, which would otherwise find it clear and leave
  // requests raised during the handler waiting.
  SetInterruptFlag(was_enabled);  // IRET
  DeliverPending();
}

void VirtualPc::CallHandler(FarPtr target, Registers& regs) {
  // Each handler stays where it is when handlers are added, so the
  // reference stays good even if the handler registers another one.
  const uint32_t first = static_cast<uint32_t>(kHandlerSegment) << 4;
  const uint32_t linear = target.Linear();
  // Compared as physical addresses, so D000:0020 and D002:0000 both mean slot 1. The first test
  // also keeps the unsigned subtraction from wrapping.
  if (linear < first || (linear - first) % 32 != 0) return;
  const uint32_t slot = (linear - first) / 32;
  if (slot >= handlers_.size()) return;
  InterruptHandler& handler = *handlers_[slot];
  // Calling an empty std::function would throw; here it acts as a bare return.
  if (handler) handler(regs);
}

void VirtualPc::SetDosFunction(uint8_t function, InterruptHandler handler) {
  dos_functions_[function] = std::move(handler);
}

void VirtualPc::Dos(Registers& regs) {
  // Copied: a function may replace itself (or another) while it runs.
  InterruptHandler function = dos_functions_[regs.ah()];
  if (function) {
    function(regs);
  } else {
    regs.set_al(0);
  }
}

void VirtualPc::Sti() {
  SetInterruptFlag(true);
  DeliverPending();
}

void VirtualPc::Service() {
  DeliverPending();
}

void VirtualPc::DeliverPending() {
  // A zero hold_ also implies a controller, since its bit is set while there is none.
  if (!MayTakeInterrupt()) return;
  // Stays set across the whole loop, so a Sti() or port access inside a handler cannot start a
  // second loop; the next request waits for the next round.
  SetDelivering(true);
  for (int taken = 0; taken < kMaxDeliveriesPerPoint; ++taken) {
    std::optional<uint8_t> vector = controller_->Acknowledge();
    if (!vector) break;
    Registers own;
    SetInterruptFlag(false);
    CallHandler(GetVector(*vector), own);
    // Set without looking at an earlier value: the loop is entered only with the flag on, so a
    // handler's Cli() does not outlast it.
    SetInterruptFlag(true);  // IRET
  }
  SetDelivering(false);
}

}  // namespace korvash
