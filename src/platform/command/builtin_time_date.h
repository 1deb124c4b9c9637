// The command interpreter's TIME and DATE, as DOS 6 takes them on its
// command line: the value comes from the command tail, the keyboard is never
// read.  A tail of blanks shows the current value and changes nothing; a
// value that cannot be read gets "Invalid time" / "Invalid date" and changes
// nothing; a good value sets the program's clock (the clock file, or the
// system clock), and a refusal is shown on the console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/command/interpreter.h"

namespace korvash {

struct DosTimeValue {
  int hour = 0;  // 0..23, after the a/p suffix has been applied
  int minute = 0;
  int second = 0;
  bool operator==(const DosTimeValue&) const = default;
};

struct DosDateValue {
  int year = 1980;  // 1980..2099
  int month = 1;
  int day = 1;
  bool operator==(const DosDateValue&) const = default;
};

// H[H][:MM[:SS[.hh]]], ':' or '.' between the parts, each part one or two
// digits; the parts left out are 0 and the hundredths are dropped.  An "a"
// or "p" suffix (either case, "am"/"pm" too, blanks before it allowed) makes
// it a 12-hour time with the hour 1 to 12.  Blanks around the value are
// allowed; anything else makes it invalid (nullopt).
std::optional<DosTimeValue> ParseDosTime(std::string_view text);

// M[M]-D[D]-YY[YY], '-', '/' or '.' between the parts.  A two-digit year
// 80-99 is 19xx, 00-79 20xx; four digits must lie in 1980..2099; the day
// must exist in its month.  Blanks around the value are allowed.
std::optional<DosDateValue> ParseDosDate(std::string_view text);

// The current values as DOS 6 shows them: "10:04:22.15a" (12-hour clock, the
// hour blank-padded to two places) and "Tue 12-22-2026".
std::string DosTimeText(const LocalTime& time);
std::string DosDateText(const LocalTime& time);

void TimeBuiltin(BuiltinContext& context);
void DateBuiltin(BuiltinContext& context);

}  // namespace korvash
