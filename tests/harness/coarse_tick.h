// Waiting for the coarse monotonic clock to move on by a whole tick: what a
// test does after changing a modem line, so that the next read of the modem
// status (which reads the line once a tick of that clock has passed since
// the last look) sees the change.
#pragma once

#include "platform/pc/link_receiver.h"

namespace korvash::testing {

void WaitForCoarseClockTick();
// The same, and then until the receiver's flag's thread has raised the look
// (late on a busy machine).
void WaitForCoarseClockTick(const LinkReceiver& receiver);

}  // namespace korvash::testing
