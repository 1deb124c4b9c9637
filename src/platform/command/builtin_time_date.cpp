/*
 * Implements the TIME and DATE commands. With a blank tail each prints the clock's current value
 * and returns without asking for a new one. Otherwise the tail is parsed strictly from end to end,
 * and the result is laid over a fresh reading of the clock, so that TIME keeps the date and DATE
 * keeps the time of day. Text that does not parse gives a message and leaves the clock alone.
 */
#include "platform/command/builtin_time_date.h"

#include <cstdio>

#include "base/text.h"

namespace korvash {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the text from left to right, one part at a time.
class Scanner {
 public:
  // Holds only a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The NUL at the end matches no suffix letter, so callers may peek without asking AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Skip() { ++pos_; }

  // A run of min..max digits; nullopt (nothing taken) otherwise.
  std::optional<int> Number(size_t min_digits, size_t max_digits) {
    size_t start = pos_;
    while (!AtEnd() && IsDigit(text_[pos_])) ++pos_;
    // The whole run is measured before it is judged, so "123" with a maximum of 2 is refused and
    // not split into 12 and 3. Callers ask for at most 4 digits, which keeps the sum below well
    // within an int.
    size_t count = pos_ - start;
    if (count < min_digits || count > max_digits) {
      pos_ = start;
      return std::nullopt;
    }
    int value = 0;
    for (size_t i = start; i < pos_; ++i) value = value * 10 + (text_[i] - '0');
    return value;
  }

  // Takes one separator out of `separators`.
  bool Separator(std::string_view separators) {
    if (AtEnd() || separators.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  size_t position() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

constexpr std::string_view kTimeSeparators = ":.";
constexpr std::string_view kDateSeparators = "-/.";

int DayOfWeek(const LocalTime& time) {
  // 1970-01-01 was a Thursday (4, counting Sunday as 0).
  int64_t days = CivilSeconds(LocalTime{time.year, time.month, time.day}) / 86400;
  // For 2026-12-22 the day number is 20809, and (20809 + 4) % 7 = 2, a Tuesday. The remainder is
  // negative for days well before 1970, hence the correction that follows.
  int64_t weekday = (days + 4) % 7;
  if (weekday < 0) weekday += 7;
  return static_cast<int>(weekday);
}

void WriteLine(CommandOutput& out, const std::string& text) {
  out.Write(text);
  out.Write("\r\n");
}

// Messages go straight to the console, while the current time or date goes to the command's
// output.
void SayOnConsole(Console& console, std::string_view text) {
  console.Write(text);
  console.Write("\r\n");
}

// Prints nothing on success; a refusal by the clock is shown in the clock's own words.
void SetClock(BuiltinContext& context, const LocalTime& wanted) {
  auto set = context.clock.Set(wanted);
  if (set.is_error()) SayOnConsole(context.console, set.error().message());
}

}  // namespace

// Only the hour is required, and parts left out stay 0: "9p" gives 21:00:00.
std::optional<DosTimeValue> ParseDosTime(std::string_view text) {
  Scanner in(TrimBlanks(text));
  int parts[4] = {0, 0, 0, 0};
  auto hour = in.Number(1, 2);
  if (!hour) return std::nullopt;
  parts[0] = *hour;
  // Takes up to three more parts. A separator must be followed by digits, so "9:" fails, and a
  // fifth part is left over for the AtEnd check to refuse. The fourth part, hundredths, is
  // accepted but not returned.
  for (int i = 1; i < 4 && in.Separator(kTimeSeparators); ++i) {
    auto part = in.Number(1, 2);
    if (!part) return std::nullopt;
    parts[i] = *part;
  }
  while (IsBlank(in.Peek())) in.Skip();
  char suffix = AsciiLower(in.Peek());
  bool twelve_hour = suffix == 'a' || suffix == 'p';
  if (twelve_hour) {
    in.Skip();
    if (AsciiLower(in.Peek()) == 'm') in.Skip();
  }
  if (!in.AtEnd()) return std::nullopt;

  DosTimeValue value{parts[0], parts[1], parts[2]};
  if (value.minute > 59 || value.second > 59) return std::nullopt;
  if (twelve_hour) {
    if (value.hour < 1 || value.hour > 12) return std::nullopt;
    // The hour 12 is the odd one: 12a becomes 0 and 12p stays 12, while 9p becomes 21.
    if (suffix == 'a' && value.hour == 12) value.hour = 0;
    if (suffix == 'p' && value.hour != 12) value.hour += 12;
  } else if (value.hour > 23) {
    return std::nullopt;
  }
  return value;
}

// The order is month, day, year, and all three are required.
std::optional<DosDateValue> ParseDosDate(std::string_view text) {
  std::string_view trimmed = TrimBlanks(text);
  Scanner in(trimmed);
  auto month = in.Number(1, 2);
  if (!month || !in.Separator(kDateSeparators)) return std::nullopt;
  auto day = in.Number(1, 2);
  if (!day || !in.Separator(kDateSeparators)) return std::nullopt;
  size_t year_start = in.position();
  auto year = in.Number(2, 4);
  if (!year || !in.AtEnd()) return std::nullopt;
  // The year ran to the end of the text, so what remains from its start is its digit count. The
  // value alone could not tell "0080" from "80".
  size_t year_digits = trimmed.size() - year_start;
  if (year_digits == 3) return std::nullopt;

  DosDateValue value{*year, *month, *day};
  // Two digits from 80 up fall in the 1900s and the rest in the 2000s: 80 is 1980, 79 is 2079.
  if (year_digits == 2) value.year += value.year >= 80 ? 1900 : 2000;
  if (value.year < 1980 || value.year > 2099) return std::nullopt;
  if (value.month < 1 || value.month > 12) return std::nullopt;
  // The month has been checked by now, so DaysInMonth gets only 1 to 12.
  if (value.day < 1 || value.day > LocalTime::DaysInMonth(value.year, value.month)) {
    return std::nullopt;
  }
  return value;
}

std::string DosTimeText(const LocalTime& time) {
  // Hours 0 and 12 both leave 0 here and are shown as 12; the letter, taken from the full hour,
  // tells them apart.
  int hour = time.hour % 12;
  if (hour == 0) hour = 12;
  char text[24];
  std::snprintf(text, sizeof text, "%2d:%02d:%02d.%02d%c", hour, time.minute % 100,
                time.second % 100, time.hundredths % 100, time.hour < 12 ? 'a' : 'p');
  return text;
}

std::string DosDateText(const LocalTime& time) {
  static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return std::string(kDays[DayOfWeek(time)]) + " " + time.DateText();
}

void TimeBuiltin(BuiltinContext& context) {
  if (TrimBlanks(context.tail).empty()) {
    WriteLine(context.out, "Current time is " + DosTimeText(context.clock.Now()));
    return;
  }
  auto value = ParseDosTime(context.tail);
  if (!value) {
    SayOnConsole(context.console, "Invalid time");
    return;
  }
  // Starts from the present reading to keep today's date. Hundredths are cleared so that the new
  // time starts on a whole second.
  LocalTime wanted = context.clock.Now();
  wanted.hour = value->hour;
  wanted.minute = value->minute;
  wanted.second = value->second;
  wanted.hundredths = 0;
  SetClock(context, wanted);
}

void DateBuiltin(BuiltinContext& context) {
  if (TrimBlanks(context.tail).empty()) {
    WriteLine(context.out, "Current date is " + DosDateText(context.clock.Now()));
    return;
  }
  auto value = ParseDosDate(context.tail);
  if (!value) {
    SayOnConsole(context.console, "Invalid date");
    return;
  }
  // The time of day comes from this reading and goes back to the clock unchanged.
  LocalTime wanted = context.clock.Now();
  wanted.year = value->year;
  wanted.month = value->month;
  wanted.day = value->day;
  SetClock(context, wanted);
}

}  // namespace korvash
