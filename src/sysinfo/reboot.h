// The machine restart.
#pragma once

#include "base/result.h"

namespace korvash {

struct Session;

// Restarts the machine.  Nothing is closed first.  With a stand-in command
// (KORVASH_REBOOT) that command runs, with the terminal in its own modes,
// and the call succeeds once it has ended: the program is then to end as
// the restart would end it.  Otherwise the buffers are written out and the
// system is asked to restart, which does not come back; a refusal is the
// error.
ErrorOr<void> Reboot(Session& s);

}  // namespace korvash
