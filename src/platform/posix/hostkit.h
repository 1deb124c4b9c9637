// The few system services the host kit needs beyond sys_posix.h: random
// bytes and the local date and time of the system clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace korvash::sys {

// Fills the buffer from the kernel's random source (getrandom).
ErrorOr<void> RandomBytes(uint8_t* buffer, size_t length);

struct LocalDateTime {
  int year;    // four digits
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
};

// The system clock now, in local time (TZ applies).
ErrorOr<LocalDateTime> LocalNow();

}  // namespace korvash::sys
