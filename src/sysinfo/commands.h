// The rows of the dispatch table for WHO, SYSINFO and MEM/MEMORY.
#pragma once

#include "shell/command_loop.h"

namespace korvash {

// "SYSINFO": the system report, back to the prompt.
extern const CommandRow kSysinfoRow;
// "WHO": the who-is-on listing and an empty line, back to the prompt.
extern const CommandRow kWhoRow;
// "MEM" or "MEMORY": the memory report and an empty line, back to the
// prompt.
extern const CommandRow kMemRow;

}  // namespace korvash
