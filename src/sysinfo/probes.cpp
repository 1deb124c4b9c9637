/*
 * Finds out what machine the virtual PC presents, by interrupt calls, reads of ROM and small
 * experiments on the processor models. Interrupt probes load registers, call the service and
 * decode what comes back. The processor and coprocessor probes run steps whose results differ
 * between chip generations, so the order of their steps matters.
 */
#include "sysinfo/probes.h"

#include <algorithm>
#include <string_view>

#include "platform/pc/bios.h"

namespace korvash {

namespace {

uint16_t EquipmentWord(VirtualPc& pc) {
  Registers r;
  pc.Int(0x11, r);
  return r.ax;
}

}  // namespace

MemoryAndPorts ProbeMemoryAndPorts(VirtualPc& pc) {
  Registers memory;
  pc.Int(0x12, memory);
  uint16_t equipment = EquipmentWord(pc);
  MemoryAndPorts result;
  result.conventional_kb = memory.ax;
  // A word of 0x4220 gives one parallel port here and one serial port below.
  result.parallel_ports = (equipment >> 14) & 0x3;
  result.serial_ports = (equipment >> 9) & 0x7;
  return result;
}

DosVersionNumbers ProbeDosVersion(VirtualPc& pc) {
  Registers r;
  r.ax = 0x3000;
  pc.Int(VirtualPc::kDosVector, r);
  if (r.al() == 0) return {1, 0};  // DOS 1 did not know the function
  return {r.al(), r.ah()};
}

int ProbeCoprocessor(FpuModel& fpu) {
  uint16_t scratch = 0;

  // Is anybody there?  With no coprocessor the store writes nothing.
  fpu.Fninit();
  scratch = 0;
  fpu.Fnstcw(scratch);
  // Initialization leaves 03h in the high byte of the control word; an untouched zero means no
  // chip.
  if ((scratch >> 8) != 0x03) return 0;

  // Only the 8087 obeys FDISI.
  scratch &= static_cast<uint16_t>(~FpuModel::kInterruptsDisabled);
  fpu.Fldcw(scratch);
  fpu.Fdisi();
  fpu.Fnstcw(scratch);
  if ((scratch & FpuModel::kInterruptsDisabled) != 0) return 1;

  // Projective closure (80287) makes -inf equal to +inf; the 80387 is
  // affine.
  fpu.Fninit();
  fpu.Fld1();
  fpu.Fldz();
  fpu.Fdivp();  // 1 / 0 = +inf
  // Duplicates +inf and negates the copy, so the compare sets C3 only if both infinities count as
  // equal.
  fpu.Fld(0);
  fpu.Fchs();
  fpu.Fcompp();
  fpu.Fnstsw(scratch);
  return (scratch & FpuModel::kC3) != 0 ? 2 : 3;
}

uint8_t ProbeModelByte(const VirtualPc& pc) {
  return pc.memory().ReadByte(kModelByteAddress);
}

int ProbeProcessor(CpuModel& cpu) {
  const uint16_t saved = cpu.Pushf();
  int result;
  cpu.Popf(0x0000);
  // These chips read the top four flag bits as ones even after zeros were loaded.
  if ((cpu.Pushf() & 0xF000) == 0xF000) {
    // The 8086 family: does the processor mask the shift count?
    cpu.MovAx(0xF000);
    // A count of 33 masked to five bits is 1, which moves the top bit of F000h into carry.
    // Unmasked, all bits are long gone and carry is clear.
    cpu.ShlAx(0x21);
    if (cpu.carry()) {
      result = 2;
    } else {
      // XOR sets the zero flag. The V20 keeps it through MUL, while the 8088 clears it.
      cpu.XorAxAx();
      cpu.MovAl(0x40);
      cpu.MulAl();
      result = cpu.zero() ? 0 : 1;
    }
  } else {
    // In real mode an 80286 holds these three bits at zero.
    cpu.Popf(0x7000);
    if ((cpu.Pushf() & 0x7000) == 0) {
      result = 3;
    } else {
      // The stack is dword-aligned here, so setting AC cannot fault.
      const uint32_t eflags = cpu.Pushfd();
      cpu.Popfd(eflags ^ CpuModel::kAlignmentCheck);
      const uint32_t toggled = cpu.Pushfd();
      cpu.Popfd(eflags);
      result = ((toggled ^ eflags) & CpuModel::kAlignmentCheck) != 0 ? 5 : 4;
    }
  }
  cpu.Popf(saved);
  return result;
}

uint16_t ProbeExtendedMemory(VirtualPc& pc) {
  Registers r;
  r.ax = 0x8800;
  pc.Int(0x15, r);
  return r.carry ? 0 : r.ax;
}

ExpandedPages ProbeExpandedMemory(VirtualPc& pc) {
  Registers vector;
  vector.ax = 0x3567;
  pc.Int(VirtualPc::kDosVector, vector);
  // Only the handler's segment is used: a device driver's name sits at offset 0Ah of its header.
  std::vector<uint8_t> name = pc.memory().ReadBytes({vector.es, 0x000A}, 8);
  if (!std::equal(name.begin(), name.end(), kEmmDeviceName)) return {};

  Registers r;
  r.ax = 0x4200;
  pc.Int(0x67, r);
  if (r.ah() != 0) return {};
  return {r.dx, r.bx};
}

int ProbeFloppyDrives(VirtualPc& pc) {
  uint16_t equipment = EquipmentWord(pc);
  if ((equipment & 0x0001) == 0) return 0;
  // The field holds drives minus one: 0041h gives 1 + 1 = 2.
  return ((equipment >> 6) & 0x3) + 1;
}

int ProbeEga(VirtualPc& pc) {
  Registers r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  pc.Int(0x10, r);
  if (r.bl() > 3) return 0;
  return r.bh() + 1;
}

int ProbeVga(VirtualPc& pc) {
  Registers r;
  r.ax = 0x1A00;
  pc.Int(0x10, r);
  return r.al() == 0x1A ? -1 : 0;
}

void ProbeBiosDate(const VirtualPc& pc, std::string& text) {
  if (text.size() < 8) return;
  std::vector<uint8_t> date = pc.memory().ReadBytes(kBiosDateAddress, 8);
  uint8_t third = pc.memory().ReadByte({0xF000, 0xFFF7});
  if (third == '/' || third == '-') {
    text.replace(0, 8, reinterpret_cast<const char*>(date.data()), 8);
  } else {
    text.replace(0, 8, "No Date ");
  }
}

}  // namespace korvash
