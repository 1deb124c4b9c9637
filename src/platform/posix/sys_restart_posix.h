// Wrapper over the system's restart call.
#pragma once

#include "platform/result.h"

namespace korvash::sys {

// Writes the file systems' buffers out (sync) and restarts the machine.
// Returns only when the system refuses (no privilege, or no such call).
ErrorOr<void> RestartMachine();

}  // namespace korvash::sys
