// Wrapper over the coarse monotonic clock: the time of the last timer tick
// (a few milliseconds apart), read for a fraction of what a precise reading
// costs.  For checks made so often that a precise clock would be a cost of
// its own, and that need only know whether a tick has passed.
#pragma once

#include <cstdint>

namespace korvash::sys {

// Nanoseconds on the coarse monotonic clock; the same value until the next
// tick.
int64_t CoarseMonotonicNanoseconds();

}  // namespace korvash::sys
