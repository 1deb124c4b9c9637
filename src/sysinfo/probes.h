// The hardware probes: each asks the virtual PC one BIOS or DOS service,
// reads one ROM location, or runs one behaviour test on the processor or
// the coprocessor, and decodes the answer into plain numbers.  None keeps
// state or fails: an absent service gives what its test yields.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/cpu_model.h"
#include "platform/pc/vpc.h"

namespace korvash {

struct MemoryAndPorts {
  uint16_t conventional_kb = 0;  // INT 12h
  int parallel_ports = 0;        // INT 11h bits 14-15
  int serial_ports = 0;          // INT 11h bits 9-11
  bool operator==(const MemoryAndPorts&) const = default;
};
MemoryAndPorts ProbeMemoryAndPorts(VirtualPc& pc);

struct DosVersionNumbers {
  int major = 0;
  int minor = 0;
  bool operator==(const DosVersionNumbers&) const = default;
};
// INT 21h function 30h; a major version of 0 (DOS 1.x) is given as 1.0.
DosVersionNumbers ProbeDosVersion(VirtualPc& pc);

// 0 none, 1 8087, 2 80287, 3 80387: the control-word test, then the FDISI
// test, then the infinity test.
int ProbeCoprocessor(FpuModel& fpu);

// The byte at F000:FFFE.
uint8_t ProbeModelByte(const VirtualPc& pc);

// 0 NEC V20, 1 8088, 2 80186, 3 80286, 4 80386, 5 80486: the flag-register,
// shift-count and multiply tests.  The flags are put back as they were.
int ProbeProcessor(CpuModel& cpu);

// INT 15h function 88h: AX in KB.  A BIOS without the function reports the
// failure with the carry flag (AX then holds an error code, not a size):
// that is 0 KB.
uint16_t ProbeExtendedMemory(VirtualPc& pc);

struct ExpandedPages {
  uint16_t total = 0;  // 16 KB pages
  uint16_t free = 0;
  bool operator==(const ExpandedPages&) const = default;
};
// The "EMMXXXX0" name at the INT 67h handler's segment:000Ah, then INT 67h
// function 42h; both 0 when there is no manager or it fails.
ExpandedPages ProbeExpandedMemory(VirtualPc& pc);

// INT 11h: 0 when bit 0 is clear, else bits 6-7 plus 1.
int ProbeFloppyDrives(VirtualPc& pc);

// INT 10h AH=12h BL=10h: BH + 1 (1 colour, 2 monochrome) when an EGA or
// later BIOS answers (BL comes back as 0..3), else 0.
int ProbeEga(VirtualPc& pc);

// INT 10h AX=1A00h: -1 when a VGA BIOS answers (AL comes back as 1Ah),
// else 0.
int ProbeVga(VirtualPc& pc);

// The first 8 characters of `text` become the 8 bytes at F000:FFF5 when
// the third of them (F000:FFF7) is "/" or "-", else "No Date ".  A text
// shorter than 8 characters is left unchanged.
void ProbeBiosDate(const VirtualPc& pc, std::string& text);

}  // namespace korvash
