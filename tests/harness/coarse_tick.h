// Waiting for the coarse monotonic clock to move on: what a test does after
// changing a modem line, so that the next read of the modem status (which
// reads the line at most once per tick of that clock) sees the change.
#pragma once

namespace korvash::testing {

void WaitForCoarseClockTick();

}  // namespace korvash::testing
