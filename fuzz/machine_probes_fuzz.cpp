// An arbitrary machine profile, its BIOS installed on a virtual PC: every
// probe decodes what the profile fixed (the processor and coprocessor
// tests find the modelled family), and both reports run to their end in
// the terminal mode the input picks.
//
// Input bytes, in order (missing ones are 0): model byte, 8 date bytes,
// equipment word (2), conventional KB (2), extended state and KB (1 + 2),
// EMS state and pages (1 + 2 + 2), video, DOS major and minor, cpu, fpu,
// free memory (4), terminal mode.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fakes/fake_session.h"
#include "platform/pc/bios.h"
#include "platform/pc/cpu_model.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "sysinfo/probes.h"
#include "sysinfo/reports.h"

namespace {

// Calls abort instead of using assert, so the checks also hold in builds that define NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  // Low byte first: 34 12 reads as 1234h. The separate variable fixes the order of the two reads,
  // which the operands of | alone would not.
  uint16_t Word() {
    uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Long() {
    uint16_t low = Word();
    // The cast comes before the shift so that a high word of 8000h or more is shifted as unsigned.
    return low | static_cast<uint32_t>(Word()) << 16;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvash;
  Input in(std::span<const uint8_t>(data, size));
  MachineProfile p;
  // The order of these reads is the input format. Moving one changes the meaning of every later
  // byte in stored corpus files.
  p.model_byte = in.Byte();
  for (uint8_t& b : p.bios_date_area) b = in.Byte();
  p.equipment_word = in.Word();
  p.conventional_kb = in.Word();
  p.extended_memory.service_present = (in.Byte() & 1) != 0;
  p.extended_memory.kb = in.Word();
  // The remainder keeps the cast within 0 to 2; video, cpu and fpu below are bounded the same way.
  p.expanded_memory.state = static_cast<ExpandedMemory::State>(in.Byte() % 3);
  p.expanded_memory.total_pages = in.Word();
  p.expanded_memory.free_pages = in.Word();
  p.video = static_cast<VideoAdapter>(in.Byte() % 5);
  p.dos_version.major = in.Byte();
  p.dos_version.minor = in.Byte();
  p.cpu = static_cast<Processor>(in.Byte() % 6);
  p.fpu = static_cast<Coprocessor>(in.Byte() % 4);
  // An AND never exceeds its mask, so the value stays at or below kMaxFreeMemory.
  p.free_memory = in.Long() & kMaxFreeMemory;
  const int mode = in.Byte() % 4;

  VirtualPc pc;
  // A refused profile counts as a failure, so any field combination built above has to install.
  Check(!InstallBios(pc, p).is_error());

  CpuModel cpu(p.cpu);
  // The probe returns a plain number that must equal the enumerator's value, so renumbering
  // Processor breaks this check; the same goes for Coprocessor.
  Check(ProbeProcessor(cpu) == static_cast<int>(p.cpu));
  FpuModel fpu(p.fpu);
  Check(ProbeCoprocessor(fpu) == static_cast<int>(p.fpu));
  Check(ProbeModelByte(pc) == p.model_byte);

  MemoryAndPorts memory = ProbeMemoryAndPorts(pc);
  Check(memory.conventional_kb == p.conventional_kb);
  // The port counts are packed in the equipment word: 4401h gives 1 parallel port (bits 14-15) and
  // 2 serial ports (bits 9-11).
  Check(memory.parallel_ports == p.equipment_word >> 14);
  Check(memory.serial_ports == ((p.equipment_word >> 9) & 7));
  int floppies = ProbeFloppyDrives(pc);
  // Bits 6-7 hold the drive count less one and count only when bit 0 is set: 0041h means 2 drives,
  // 0040h none.
  Check((p.equipment_word & 1) ? floppies == ((p.equipment_word >> 6) & 3) + 1 : floppies == 0);

  DosVersionNumbers dos = ProbeDosVersion(pc);
  // A major version of 0 must read as 1.0, whatever the minor byte holds.
  if (p.dos_version.major == 0) {
    Check(dos == (DosVersionNumbers{1, 0}));
  } else {
    Check(dos == (DosVersionNumbers{p.dos_version.major, p.dos_version.minor}));
  }

  Check(ProbeExtendedMemory(pc) == (p.extended_memory.service_present ? p.extended_memory.kb : 0));

  ExpandedPages pages = ProbeExpandedMemory(pc);
  if (p.expanded_memory.state == ExpandedMemory::State::kPresent) {
    Check(pages == (ExpandedPages{p.expanded_memory.total_pages, p.expanded_memory.free_pages}));
  } else {
    Check(pages == ExpandedPages{});
  }

  const bool vga = p.video == VideoAdapter::kVga;
  // A VGA must answer the EGA probe too, with the colour result 1; only kEgaMono gives 2.
  const bool ega = vga || p.video == VideoAdapter::kEgaColour || p.video == VideoAdapter::kEgaMono;
  Check(ProbeVga(pc) == (vga ? -1 : 0));
  Check(ProbeEga(pc) == (ega ? (p.video == VideoAdapter::kEgaMono ? 2 : 1) : 0));

  std::string date(8, ' ');
  ProbeBiosDate(pc, date);
  // Only the separator in the third place decides: "01/10/84" comes back unchanged, and so would
  // junk with a slash there. Anything else gives the eight-character "No Date ".
  const uint8_t third = p.bios_date_area[2];
  if (third == '/' || third == '-') {
    Check(date == std::string(p.bios_date_area.begin(), p.bios_date_area.end()));
  } else {
    Check(date == "No Date ");
  }

  korvash::testing::FakeSession fake;
  fake.machine = p;
  // The session borrows pc by pointer. Being declared earlier, pc is destroyed after fake.
  fake.services.pc = &pc;
  fake.s.GraphicsMode = static_cast<int16_t>(mode);
  fake.s.HostConfig.SetIdleLimit(300);
  fake.s.NodeLogon = 10 * 60 - 5;
  fake.s.TimeAllowed = 60;
  fake.s.ShellVersion = "2.13";
  MemoryReport(fake.s);
  SystemReport(fake.s);
  // Taken after both reports, so one text holds the output of both. Only two labels are looked
  // for; the printed figures are not compared.
  const std::string screen = fake.TakeScreen();
  Check(screen.find("Conventional Memory Total") != std::string::npos);
  Check(screen.find("Serial ports") != std::string::npos);
  return 0;
}
