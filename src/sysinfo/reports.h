// The MEM/MEMORY and SYSINFO reports: the probes' findings in fixed lines.
//
// Both ask the session's virtual PC (`s.io.pc`) and run the processor and
// coprocessor tests on models of the session's machine (`s.io.machine`).
// Choices of this program:
//   - The display is "MDA Graphics" when neither a VGA nor an EGA BIOS
//     answers and the equipment word's initial video mode (bits 4-5) is 11
//     (80x25 monochrome), else "CGA Graphics".
//   - The extended-memory line is asked for and shown on AT-class machines
//     only (model byte FCh or F8h), when the count is above 0.
//   - Free memory is the machine's free_memory in bytes / 1024, rounded to
//     the nearest KB (half up).
//   - Counts held in 16 bits (conventional and extended KB) are written as
//     the unsigned numbers they are, so 65535 KB shows as 65535.
#pragma once

#include <cstdint>
#include <string>

namespace korvash {

struct Node;
struct MachineProfile;

void MemoryReport(Node& s);
void SystemReport(Node& s);

// The pieces of the reports, by the tables they come from.
std::string MachineName(uint8_t model_byte);
std::string ProcessorName(int probe_result);
std::string DosVersionText(int major, int minor);

}  // namespace korvash
