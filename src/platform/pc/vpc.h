// The virtual PC: the small piece of IBM PC that the driver and probe code
// talks to.  It has the registers of a software interrupt call, the first
// MiB of real-mode memory with the interrupt vector table at 0000:0000, an
// I/O port bus that device models attach to, the processor's interrupt flag
// and the delivery of hardware interrupt requests, and DOS INT 21h with the
// vector functions 25h and 35h.
//
// Interrupt services are C++ callables registered at far addresses of their
// own; a vector holds such an address exactly as it would on a PC, so a
// program can save, replace and restore vectors with INT 21h functions 35h
// and 25h and chain to the handler it found.  BIOS services and drivers
// (INT 10h, 11h, 12h, 14h, 15h, 67h...) and the other DOS functions are
// installed by their models through the same table:
//
//   TRY(pc.InstallService(0x12, [](Registers& r) { r.ax = 640; }));
//   pc.SetDosFunction(0x30, [](Registers& r) { r.ax = 0x1606; });
//
// There is one thread: everything here runs when the program or a device
// model calls it.  Hardware interrupts are taken only while the interrupt
// flag is set, one at a time with the flag cleared during the handler, at
// the points where a CPU could take them: Sti(), the end of a software
// interrupt, the end of a port access and Service().
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvash {

// A real-mode address, segment:offset.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;

  // The 20-bit physical address; addresses past FFFFFh wrap to 0 as on an
  // 8086 (the HMA is not modelled).
  uint32_t Linear() const { return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFFu; }
  bool operator==(const FarPtr&) const = default;
};

// The registers of an interrupt call.  `data` stands for the memory that a
// call passes at ES:BX or DS:DX (INT 14h AH=0Eh sends CX bytes from ES:BX);
// a service that returns data there writes it into `data`.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
  bool carry = false;
  std::vector<uint8_t> data;

  uint8_t ah() const { return High(ax); }
  uint8_t al() const { return Low(ax); }
  uint8_t bh() const { return High(bx); }
  uint8_t bl() const { return Low(bx); }
  uint8_t ch() const { return High(cx); }
  uint8_t cl() const { return Low(cx); }
  uint8_t dh() const { return High(dx); }
  uint8_t dl() const { return Low(dx); }
  void set_ah(uint8_t v) { SetHigh(ax, v); }
  void set_al(uint8_t v) { SetLow(ax, v); }
  void set_bh(uint8_t v) { SetHigh(bx, v); }
  void set_bl(uint8_t v) { SetLow(bx, v); }
  void set_ch(uint8_t v) { SetHigh(cx, v); }
  void set_cl(uint8_t v) { SetLow(cx, v); }
  void set_dh(uint8_t v) { SetHigh(dx, v); }
  void set_dl(uint8_t v) { SetLow(dx, v); }

  bool operator==(const Registers&) const = default;

 private:
  static uint8_t High(uint16_t r) { return static_cast<uint8_t>(r >> 8); }
  static uint8_t Low(uint16_t r) { return static_cast<uint8_t>(r & 0xFF); }
  static void SetHigh(uint16_t& r, uint8_t v) { r = static_cast<uint16_t>((r & 0x00FF) | v << 8); }
  static void SetLow(uint16_t& r, uint8_t v) { r = static_cast<uint16_t>((r & 0xFF00) | v); }
};

// An interrupt service routine or a hardware interrupt handler.  Hardware
// interrupt handlers get registers of their own (all zero): the interrupted
// program's registers are never touched.
using InterruptHandler = std::function<void(Registers&)>;

// The first MiB of memory.  Everything is RAM (zero at the start) except
// the bytes placed with PlaceRom, which later writes do not change.
// Multi-byte accesses step the offset within the segment (FFFFh + 1 is 0).
class PcMemory {
 public:
  static constexpr uint32_t kSize = 0x100000;

  PcMemory();

  uint8_t ReadByte(FarPtr at) const;
  uint16_t ReadWord(FarPtr at) const;  // little-endian
  void WriteByte(FarPtr at, uint8_t value);
  void WriteWord(FarPtr at, uint16_t value);
  std::vector<uint8_t> ReadBytes(FarPtr at, size_t count) const;
  void WriteBytes(FarPtr at, std::span<const uint8_t> bytes);

  // Places read-only bytes, such as the model byte at F000:FFFE or the
  // BIOS date at F000:FFF5.  Placing again over ROM replaces it.
  void PlaceRom(FarPtr at, std::span<const uint8_t> bytes);
  void PlaceRom(FarPtr at, std::string_view text);
  // Writes a driver's 8-character device name at segment:000A, where DOS
  // device drivers keep it (the expanded memory manager's "EMMXXXX0"); a
  // shorter name is padded with blanks, a longer one is cut to 8.
  void PlaceDeviceName(uint16_t segment, std::string_view name);

 private:
  // The megabyte is kept in pages made on the first write: a page never
  // written reads as zeros, so a machine, made for every run of a probe,
  // costs no pass over memory it never touches.
  static constexpr uint32_t kPageSize = 0x1000;
  struct Page {
    std::array<uint8_t, kPageSize> bytes{};
    std::bitset<kPageSize> read_only;
  };
  Page& PageAt(uint32_t linear);

  std::array<std::unique_ptr<Page>, kSize / kPageSize> pages_;
};

// A device model on the I/O bus.  It is given the full port number.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

// The I/O port bus: 64 K byte-wide ports.  A port with no device reads FFh
// and ignores writes, as an empty address does on a PC.  The bus does not
// own its devices; a device must be detached before it goes.
class IoPortBus {
 public:
  IoPortBus();

  // Attaches `device` to ports first .. first+count-1.  The range must be
  // inside the 64 K ports and must not overlap a range already attached.
  ErrorOr<void> Attach(uint16_t first, uint32_t count, IoDevice& device);
  // Removes every range of `device`.
  void Detach(IoDevice& device);

  // A table from port to device, kept in the bus itself: two loads from
  // the bus's own address and the call.
  uint8_t In(uint16_t port) const { return devices_[slot_[port]]->In(port); }
  void Out(uint16_t port, uint8_t value) const { devices_[slot_[port]]->Out(port, value); }

 private:
  struct Range {
    uint32_t first;
    uint32_t end;  // one past the last port
    IoDevice* device;
  };
  void Rebuild();

  std::vector<Range> ranges_;
  // What answers where no device is (defined out of sight of the accesses,
  // which the optimiser would otherwise guess to be calls of it).
  std::unique_ptr<IoDevice> empty_;
  // devices_[0] is empty_, then the attached devices (the slots past them
  // are empty_ too); slot_[port] indexes it.
  static constexpr size_t kSlots = 256;
  std::array<IoDevice*, kSlots> devices_{};
  std::array<uint8_t, 0x10000> slot_{};
};

class VirtualPc;

// What the processor sees of an interrupt controller (the 8259): when the
// interrupt flag lets it take an interrupt, the core asks for one.
class InterruptController {
 public:
  InterruptController() = default;
  InterruptController(const InterruptController&) = delete;
  InterruptController& operator=(const InterruptController&) = delete;
  // A controller that goes while a core still has it leaves that core
  // with none.
  virtual ~InterruptController();
  // The interrupt acknowledge: the vector of the request to serve now,
  // which the controller then counts as in service; nullopt when no request
  // may be served (none raised, all masked, or held behind one in service).
  virtual std::optional<uint8_t> Acknowledge() = 0;

  // False only when Acknowledge() would certainly answer nullopt (no
  // unmasked request raised).  The core is told of every change as it
  // happens, so that the test after a port access reads no controller.  A
  // controller that does not keep it is always asked.
  bool MayRequest() const { return may_request_; }

 protected:
  inline void SetMayRequest(bool may);

 private:
  friend class VirtualPc;
  bool may_request_ = true;
  VirtualPc* core_ = nullptr;  // the core that has it, told of changes
};

class VirtualPc {
 public:
  // Handlers are placed one per 32 bytes from D000:0000 up to EFFF:FFFF.
  static constexpr uint16_t kHandlerSegment = 0xD000;
  static constexpr uint32_t kHandlerSlots = 4096;
  static constexpr uint8_t kDosVector = 0x21;

  VirtualPc();
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  PcMemory& memory() { return memory_; }
  const PcMemory& memory() const { return memory_; }
  IoPortBus& ports() { return ports_; }

  // IN and OUT instructions: the bus access, then any interrupt that became
  // pending during it (a device may raise one while it is being read).
  // Inline: a driver makes several for every byte it sends.  The access
  // counts itself into hold_, and the count back out leaves zero exactly
  // when an interrupt may be taken now: one add and one subtract, whose
  // result is the test.
  uint8_t In(uint16_t port) {
    hold_ += kHeldByAccess;
    uint8_t value = ports_.In(port);
    if ((hold_ -= kHeldByAccess) == 0) DeliverPending();
    return value;
  }
  void Out(uint16_t port, uint8_t value) {
    hold_ += kHeldByAccess;
    ports_.Out(port, value);
    if ((hold_ -= kHeldByAccess) == 0) DeliverPending();
  }

  // --- Interrupt vectors and services ---

  // Registers a handler at a far address of its own (its segment, offset 0;
  // the 32 bytes from there are the handler's, see PlaceDeviceName).
  ErrorOr<FarPtr> RegisterHandler(InterruptHandler handler);
  // RegisterHandler and point `vector` at it: the one-liner for a service.
  ErrorOr<FarPtr> InstallService(uint8_t vector, InterruptHandler handler);

  // The vector table entry, read from or written to 0000:vector*4.
  FarPtr GetVector(uint8_t vector) const;
  void SetVector(uint8_t vector, FarPtr target);

  // INT n: calls whatever handler vector n points at.  A vector that points
  // at no registered handler returns with the registers unchanged (an IRET
  // stub).  As on a CPU the interrupt flag is cleared for the handler and
  // put back as it was when the handler returns.
  void Int(uint8_t vector, Registers& regs);
  // A far call to a handler found in the table, as a hooking handler chains
  // to the one it replaced (PUSHF; CALL FAR).  Unknown addresses do nothing.
  void CallHandler(FarPtr target, Registers& regs);

  // A DOS INT 21h function (by AH) of a model; 25h and 35h are built in.
  // A function nobody installed returns AL = 00h, as DOS does.
  void SetDosFunction(uint8_t function, InterruptHandler handler);

  // --- The interrupt flag and hardware interrupts ---

  void Cli() { SetInterruptFlag(false); }
  // Sets the flag and takes the interrupts that were held meanwhile.
  void Sti();
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // The controller that offers hardware interrupts (nullptr: none).  Not
  // owned; it tells this core of its requests until it is replaced, or
  // either of the two goes.
  void SetInterruptController(InterruptController* controller);
  // The poll point of the device models: takes pending interrupts now if
  // the flag allows it.  Inside a port access or a handler it does nothing;
  // the interrupt is then taken when that access or handler is over.
  void Service();

 private:
  friend class InterruptController;
  // Why no interrupt can be taken now: one bit for each reason, and above
  // them the count of port accesses in progress.  Zero exactly when the
  // flag is set, no interrupt is being served, the controller may have a
  // request and no access is under way.
  static constexpr uint32_t kHeldByFlag = 1;        // the interrupt flag is clear
  static constexpr uint32_t kHeldByDelivery = 2;    // an interrupt is being served
  static constexpr uint32_t kHeldByController = 4;  // none, or no request it may serve
  static constexpr uint32_t kHeldByAccess = 8;      // one for each access under way
  void Hold(uint32_t reason, bool held) { hold_ = held ? hold_ | reason : hold_ & ~reason; }
  // Whether DeliverPending could take anything now.
  bool MayTakeInterrupt() const { return hold_ == 0; }
  void SetInterruptFlag(bool enabled) {
    interrupts_enabled_ = enabled;
    Hold(kHeldByFlag, !enabled);
  }
  void SetDelivering(bool delivering) { Hold(kHeldByDelivery, delivering); }
  void DeliverPending();
  void Dos(Registers& regs);

  PcMemory memory_;
  IoPortBus ports_;
  // By slot: the handler at kHandlerSegment + 2 * slot, offset 0.  Each is
  // a block of its own, which stays in place when handlers are added.
  std::vector<std::unique_ptr<InterruptHandler>> handlers_;
  uint32_t next_slot_ = 0;
  std::array<InterruptHandler, 256> dos_functions_;
  InterruptController* controller_ = nullptr;
  bool interrupts_enabled_ = true;
  uint32_t hold_ = kHeldByController;
};

inline void InterruptController::SetMayRequest(bool may) {
  may_request_ = may;
  if (core_ != nullptr) core_->Hold(VirtualPc::kHeldByController, !may);
}

// PUSHF; CLI ... POPF: interrupts are off for the guard's life and the flag
// is put back as it was (held interrupts are taken then if it was set).
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(VirtualPc& pc) : pc_(pc), was_enabled_(pc.InterruptsEnabled()) {
    pc_.Cli();
  }
  ~InterruptsDisabled() {
    if (was_enabled_) pc_.Sti();
  }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  VirtualPc& pc_;
  bool was_enabled_;
};

}  // namespace korvash
