// Wrapper over the call that gives the rest of the time slice to other
// processes (what INT 15h AX = 1000h asked of a DOS multitasker).
#pragma once

namespace korvash::sys {

void YieldProcessor();

}  // namespace korvash::sys
