// The program's clock.  Every reading of the time in the program goes
// through a Clock: SystemClock (clock_posix.cpp) is the system clock plus
// the offset of KORVASH_CLOCK_FILE, FakeClock (clock_fake.h) is set by tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvash {

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99

  // Seconds since midnight rounded to the nearest whole second (0..86400).
  int32_t RoundedSecondsOfDay() const;
  // The minute of the day as the session clock counts it (0..1440).
  int MinuteOfDay() const { return RoundedSecondsOfDay() / 60; }
  std::string DateText() const;  // MM-DD-YYYY
  std::string TimeText() const;  // HH:MM:SS

  // Whether every field is in range (the day for its month, leap years
  // counted; years 1 to 9999).
  bool IsValid() const;
  static int DaysInMonth(int year, int month);
};

// Arithmetic on shown times, free of time zones: the whole seconds from
// 1970-01-01 00:00:00 to `time` (hundredths ignored), and back.
int64_t CivilSeconds(const LocalTime& time);
LocalTime FromCivilSeconds(int64_t seconds, int hundredths = 0);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Makes the clock show `wanted` from now on (TIME and DATE): rewrites the
  // clock file when one is set, otherwise sets the system clock.  A refusal
  // (no privilege) is an error with a message for the console.
  virtual ErrorOr<void> Set(const LocalTime& wanted) = 0;
  // The program is about to wait: what the clock depends on may change
  // meanwhile (the clock file, the time zone), so the next reading looks
  // again.  Between waits a reading keeps what the last look found.
  virtual void BeforeWait() {}
  // Descriptors that become readable when the clock may have changed from
  // outside (the system clock set, the clock file replaced): a wait that
  // sleeps until something is due watches them.  After such a wake,
  // TakeChanges() reads them and says whether the time may have jumped.
  virtual std::vector<int> ChangeFds() { return {}; }
  virtual bool TakeChanges() { return false; }
};

// clock_file: KORVASH_CLOCK_FILE, empty when unset.  Problems reading the
// file are reported once on standard error.  The file is looked at by the
// first reading after each BeforeWait() (and the first of all), and read
// only when it may have changed.
std::unique_ptr<Clock> MakeSystemClock(const std::string& clock_file);

}  // namespace korvash
