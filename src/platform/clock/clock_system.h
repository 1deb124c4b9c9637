// The system clock with the offset of a clock file, built over replaceable
// hooks so that tests can give it a system time of their own and never set
// the machine's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock/clock.h"

namespace korvash {

struct SystemClockHooks {
  // The system's real time (clock_gettime(CLOCK_REALTIME)).
  std::function<struct timespec()> read_time;
  // Sets the system's real time (clock_settime).
  std::function<ErrorOr<void>(const struct timespec&)> set_time;
  // A problem with the clock file, one line without its end (standard error).
  std::function<void(std::string_view)> report;
  // The watch on the system clock's setting (sys::OpenClockSetWatch,
  // sys::ReadTimer, sys::ArmClockSetWatch): its descriptor (the clock
  // closes it), a read of it (ECANCELED: the clock was set; EAGAIN:
  // nothing), and arming it again.  Without open_set_watch, no watch.
  std::function<ErrorOr<int>()> open_set_watch;
  std::function<ErrorOr<uint64_t>(int)> read_set_watch;
  std::function<ErrorOr<void>(int)> arm_set_watch;
};

// A moment of the host's system time (seconds since 1970) in the host's
// local time (TZ applies); a leap second shows as :59.  Empty beyond what
// the calendar holds.
std::optional<LocalTime> HostLocalTime(int64_t seconds);

// The hooks of the real machine.
SystemClockHooks RealSystemClockHooks();

std::unique_ptr<Clock> MakeSystemClock(const std::string& clock_file, SystemClockHooks hooks);

// The offset of a clock file's content, in nanoseconds: decimal seconds,
// optionally signed, with an optional fraction, blanks and line ends around;
// empty is 0.  Fails for anything else, and beyond 5,000,000,000 seconds
// (about 158 years).
ErrorOr<int64_t> ParseClockOffset(std::string_view content);
// The offset as the clock file holds it ("-12.5", "3600").
std::string FormatClockOffset(int64_t offset_ns);

}  // namespace korvash
