/*
 * Builds the system and memory reports as lines of colour-coded text sent to the caller's node.
 * Each report first sets up a ReportMachine, which settles the PC and the profile to ask, then
 * runs the probes against them and prints each answer as it is formatted. Model byte, memory,
 * ports, display and DOS version are asked of the PC, while processor, coprocessor and free
 * conventional memory come from the profile. The naming helpers turn probe numbers into text and
 * touch no machine.
 */
#include "sysinfo/reports.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/pc/bios.h"
#include "platform/pc/cpu_model.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "sysinfo/probes.h"
#include "term/banners.h"
#include "term/node.h"
#include "term/output.h"
#include "term/text.h"

namespace korvash {

namespace {

// The machine the reports ask: the session's, or, should a session have
// been set up without one, the era's PC built here, so that the reports
// always have something true to say.
class ReportMachine {
 public:
  explicit ReportMachine(Session& s) {
    // The profile and the PC fall back independently, so a session with a PC but no profile pairs
    // its own PC with the default profile. The profile must be settled first, because InstallBios
    // below reads it. The pointer may aim at this object's own member, so the object must stay
    // where it was built.
    profile_ = s.io.machine != nullptr ? s.io.machine : &fallback_profile_;
    if (s.io.pc != nullptr) {
      pc_ = s.io.pc;
    } else {
      own_pc_ = std::make_unique<VirtualPc>();
      (void)InstallBios(*own_pc_, *profile_);  // a fresh machine has room
      pc_ = own_pc_.get();
    }
  }
  VirtualPc& pc() { return *pc_; }
  const MachineProfile& profile() const { return *profile_; }

 private:
  MachineProfile fallback_profile_;
  const MachineProfile* profile_;
  std::unique_ptr<VirtualPc> own_pc_;
  VirtualPc* pc_;
};

// Gates the extended memory probe in MemoryReport; other model bytes, 0xFA among them, never reach
// it.
bool IsAtClass(uint8_t model_byte) {
  return model_byte == 0xFC || model_byte == 0xF8;
}

// The newest adapter is tried first, since a VGA BIOS also answers the EGA call and would
// otherwise be shown as EGA.
std::string DisplayText(VirtualPc& pc) {
  if (ProbeVga(pc) != 0) return "VGA Graphics";
  if (ProbeEga(pc) != 0) return "EGA Graphics";
  Registers r;
  pc.Int(0x11, r);
  // Bits 4-5 of the equipment word give the initial video mode: 0x0030 yields 3, monochrome, while
  // 0x0020 yields 2 and so CGA.
  bool monochrome = ((r.ax >> 4) & 0x3) == 0x3;
  return monochrome ? "MDA Graphics" : "CGA Graphics";
}

}  // namespace

std::string MachineName(uint8_t model_byte) {
  switch (model_byte) {
    case 0xFF:
    case 0xFE:
    case 0xFB:
      return "PC/XT";
    case 0xFD:
      return "PCjr";
    case 0xFC:
      return "Generic AT Class";
    case 0xFA:
      return "PS/2 Model 30";
    case 0xF9:
      return "PC Convertible";
    case 0xF8:
      return "PS/2 Model 70 or 80";
    case 0x2D:
    case 0x9A:
      return "Compaq Portable";
    default:
      return "Unknown Type";
  }
}

// The table order must match the numbers ProbeProcessor returns; anything outside 0 to 5 gets the
// generic name.
std::string ProcessorName(int probe_result) {
  static const char* const kNames[] = {"NEC V20", "8088", "80186", "80286", "80386", "80486"};
  if (probe_result < 0 || probe_result > 5) return "80?86";
  return kNames[probe_result];
}

// The minor number is shown as two digits by prefixing a zero and keeping the last two characters:
// 3 and 3 give "3.03", 3 and 30 give "3.30".
std::string DosVersionText(int major, int minor) {
  std::string minor_text = "0" + IntText(static_cast<int16_t>(minor));
  std::string text =
      IntText(static_cast<int16_t>(major)) + "." + minor_text.substr(minor_text.size() - 2);
  if (major > 9) text += "   OS/2 Compatibility Box";
  return text;
}

void MemoryReport(Node& s) {
  ReportMachine machine(s);
  VirtualPc& pc = machine.pc();

  EmitNewLine(s);
  EmitLine(s, CodedText("^C9" + std::string(32, ' ') + "Total" + std::string(15, ' ') + "Free"));
  RuleLine(s, 60);

  MemoryAndPorts memory = ProbeMemoryAndPorts(pc);
  EmitLine(s, CodedText("^C9  Conventional Memory Total :^C1  " + LongText(memory.conventional_kb) +
                        "^C9 Kbytes       ^C1 " +
                        LongText(FreeMemoryKb(machine.profile().free_memory)) + "^C9 Kbytes"));

  if (IsAtClass(ProbeModelByte(pc))) {
    uint16_t extended = ProbeExtendedMemory(pc);
    // Zero also stands for a BIOS without the function, so the line is left out.
    if (extended > 0) {
      EmitLine(s, CodedText("  ^C9Extended memory (BIOS)     :^C1 " + LongText(extended) +
                            "^C9 Kbytes"));
    }
  }

  ExpandedPages pages = ProbeExpandedMemory(pc);
  if (pages.total != 0) {
    // Pages are 16 KB each, and the product needs 32 bits: 65535 pages make 1048560 KB.
    int32_t total_kb = static_cast<int32_t>(uint32_t{pages.total} * 16u);
    int32_t free_kb = static_cast<int32_t>(uint32_t{pages.free} * 16u);
    EmitLine(s, CodedText("^C9  Expanded Memory Total     :^C1 " + LongText(total_kb) +
                          "^C9 Kbytes      ^C1 " + LongText(free_kb) + "^C9 Kbytes"));
  }
}

void SystemReport(Node& s) {
  ReportMachine machine(s);
  VirtualPc& pc = machine.pc();

  OpeningBanner(s);
  EmitLine(s, CodedText("  ^C9Computer type    :^C1 " + MachineName(ProbeModelByte(pc))));

  CpuModel cpu(machine.profile().cpu);
  std::string processor = ProcessorName(ProbeProcessor(cpu));
  FpuModel fpu(machine.profile().fpu);
  // The space after "No" matches the width of "Yes", keeping the next column in place.
  std::string coprocessor = ProbeCoprocessor(fpu) >= 1 ? "Yes" : "No ";
  // ProbeBiosDate leaves a text shorter than 8 characters unchanged, so the buffer must start at
  // full length.
  std::string bios_date(8, ' ');
  ProbeBiosDate(pc, bios_date);
  DosVersionNumbers dos = ProbeDosVersion(pc);

  EmitLine(s, CodedText("  ^C9Processor        :^C1 " + processor + "^C9" + std::string(16, ' ') +
                        "DOS Version  :^C1 " + DosVersionText(dos.major, dos.minor)));
  // The BIOS date is ROM bytes, not a text of the program: a "^C" in it is
  // not turned into a colour code here (the output layer sees what is there).
  EmitLine(s, CodedText("  ^C9Math Coprocessor :^C1 " + coprocessor + "^C9" + std::string(18, ' ') +
                        "ROM BIOS Date:^C1 ") +
                  bios_date);
  EmitNewLine(s);

  MemoryAndPorts ports = ProbeMemoryAndPorts(pc);
  EmitLine(s, CodedText("^C9  Display       :^C1 " + DisplayText(pc)));
  EmitLine(s, CodedText("^C9  Floppy drives :^C1 " +
                        IntText(static_cast<int16_t>(ProbeFloppyDrives(pc)))));
  EmitLine(s, CodedText("^C9  Parallel ports:^C1 " +
                        IntText(static_cast<int16_t>(ports.parallel_ports))));
  EmitLine(
      s, CodedText("^C9  Serial ports  :^C1 " + IntText(static_cast<int16_t>(ports.serial_ports))));
  EmitNewLine(s);
}

}  // namespace korvash
