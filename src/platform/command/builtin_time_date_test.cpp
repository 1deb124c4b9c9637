/*
 * Checks TIME and DATE on three levels: ParseDosTime and ParseDosDate over tables of texts, the
 * two display texts on fixed LocalTime values, and the built-ins as command lines run by a real
 * Interpreter. The fixture wires that interpreter to a fake clock, console, disk and spawner, with
 * the clock at 12-22-2026 10:04:22.15. Its tests read the outcome back from the clock (its value
 * and how often it was set), from the text taken off the console and, for redirected output, from
 * the fake disk. The last test looks for both commands in the program's default table.
 */
#include "platform/command/builtin_time_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/spawn_fake.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"

namespace korvash {
namespace {

struct TimeCase {
  const char* text;
  std::optional<DosTimeValue> expected;
};

// The suffix changes which hours are good: 12 with "a" becomes 0, 12 with "p" stays 12 and 10 with
// "p" becomes 22, while 13 with "p" and 0 with "a" are refused although both are good 24-hour
// values.
TEST(ParseDosTime, TheGrammarOfDos6) {
  const std::vector<TimeCase> cases = {
      {"10", DosTimeValue{10, 0, 0}},
      {"7:5", DosTimeValue{7, 5, 0}},
      {"07:05:09", DosTimeValue{7, 5, 9}},
      {"23:59:59.99", DosTimeValue{23, 59, 59}},
      {"0:00:00.0", DosTimeValue{0, 0, 0}},
      {"10.04.22.15", DosTimeValue{10, 4, 22}},
      {"10:04.22", DosTimeValue{10, 4, 22}},
      {"  9:30  ", DosTimeValue{9, 30, 0}},
      {"\t9:30", DosTimeValue{9, 30, 0}},
      // 12-hour times.
      {"10:04p", DosTimeValue{22, 4, 0}},
      {"10:04 P", DosTimeValue{22, 4, 0}},
      {"12:00a", DosTimeValue{0, 0, 0}},
      {"12:30p", DosTimeValue{12, 30, 0}},
      {"1a", DosTimeValue{1, 0, 0}},
      {"11:59:59.99pm", DosTimeValue{23, 59, 59}},
      {"8AM", DosTimeValue{8, 0, 0}},
      // Invalid.
      {"24:00", std::nullopt},
      {"10:60", std::nullopt},
      {"10:00:60", std::nullopt},
      {"13:00p", std::nullopt},
      {"0:30a", std::nullopt},
      {"123", std::nullopt},
      {"10:", std::nullopt},
      {":30", std::nullopt},
      {"10::30", std::nullopt},
      {"10:30:00.123", std::nullopt},
      {"10:30:00.00.1", std::nullopt},
      {"10-30", std::nullopt},
      {"10:30x", std::nullopt},
      {"10:30 am pm", std::nullopt},
      {"ten", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases) {
    // The text goes into the failure message in quotes, so that the cases with blanks or nothing
    // in them can be told apart.
    EXPECT_EQ(ParseDosTime(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

struct DateCase {
  const char* text;
  std::optional<DosDateValue> expected;
};

// The two-digit years turn over between 79 (2079) and 80 (1980). February 29 is tried in a leap
// year (2024) and in a common one (2026), so a check of the day against 29 alone would not pass.
TEST(ParseDosDate, TheGrammarOfDos6) {
  const std::vector<DateCase> cases = {
      {"12-22-2026", DosDateValue{2026, 12, 22}},
      {"1/2/26", DosDateValue{2026, 1, 2}},
      {"01.02.1999", DosDateValue{1999, 1, 2}},
      {"3-4/05", DosDateValue{2005, 3, 4}},
      {" 2-29-2024 ", DosDateValue{2024, 2, 29}},
      // The years at the ends of the range.
      {"1-1-79", DosDateValue{2079, 1, 1}},
      {"1-1-80", DosDateValue{1980, 1, 1}},
      {"1-1-00", DosDateValue{2000, 1, 1}},
      {"1-1-99", DosDateValue{1999, 1, 1}},
      {"1-1-1980", DosDateValue{1980, 1, 1}},
      {"12-31-2099", DosDateValue{2099, 12, 31}},
      {"12-31-1979", std::nullopt},
      {"1-1-2100", std::nullopt},
      // Invalid.
      {"2-29-2026", std::nullopt},
      {"4-31-2026", std::nullopt},
      {"13-1-2026", std::nullopt},
      {"0-1-2026", std::nullopt},
      {"1-0-2026", std::nullopt},
      {"12-22", std::nullopt},
      {"12-22-", std::nullopt},
      {"12-22-202", std::nullopt},
      {"12-22-20266", std::nullopt},
      {"12-22-2026x", std::nullopt},
      {"12:22:2026", std::nullopt},
      {"123-1-2026", std::nullopt},
      {"Tue 12-22-2026", std::nullopt},
      {"", std::nullopt},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(ParseDosDate(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

// Midnight and noon both show as hour 12, told apart by the "a" or "p". The hour is padded with a
// blank (" 9:07"), the month and day with a zero ("01-01"). The dates give no day of the week, so
// the expected names must come from year, month and day.
TEST(DosTimeText, TwelveHourClockWithHundredthsAndTheDayOfTheWeek) {
  EXPECT_EQ(DosTimeText(LocalTime{2026, 12, 22, 10, 4, 22, 15}), "10:04:22.15a");
  EXPECT_EQ(DosTimeText(LocalTime{2026, 12, 22, 0, 0, 5, 0}), "12:00:05.00a");
  EXPECT_EQ(DosTimeText(LocalTime{2026, 12, 22, 12, 30, 0, 0}), "12:30:00.00p");
  EXPECT_EQ(DosTimeText(LocalTime{2026, 12, 22, 21, 7, 0, 99}), " 9:07:00.99p");
  EXPECT_EQ(DosDateText(LocalTime{2026, 12, 22}), "Tue 12-22-2026");
  EXPECT_EQ(DosDateText(LocalTime{1980, 1, 1}), "Tue 01-01-1980");
  EXPECT_EQ(DosDateText(LocalTime{2024, 2, 29}), "Thu 02-29-2024");
  EXPECT_EQ(DosDateText(LocalTime{2099, 12, 31}), "Thu 12-31-2099");
}

// The built-ins as the interpreter runs them, on a fake clock.
class TimeDateBuiltins : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not the order written here. The interpreter
  // keeps references to fs, console, clock and spawner, so it has to stay the last member.
  TimeDateBuiltins()
      : clock(LocalTime{2026, 12, 22, 10, 4, 22, 15}),
        fs(MakeFs(disk)),
        interpreter(InterpreterServices{fs, console, clock, spawner, "/bin"}, kBuiltins) {}

  // Drive C: is the directory /host of the fake disk, so C:\NOW.TXT is found there as
  // /host/NOW.TXT.
  static DosFs MakeFs(FakeDisk& disk) {
    disk.AddDirectory("/host");
    DriveMap drives;
    drives.roots['C'] = "/host";
    return DosFs(disk, drives, "/host");
  }

  // Leaves the hundredths out; a test that cares about them has to ask the clock itself.
  std::string Now() {
    LocalTime t = clock.Now();
    return t.DateText() + " " + t.TimeText();
  }

  // The interpreter holds a span over this table, not a copy, so the table is static and outlives
  // it.
  static constexpr BuiltinCommand kBuiltins[] = {{"time", TimeBuiltin}, {"date", DateBuiltin}};
  FakeClock clock;
  FakeConsole console;
  FakeDisk disk;
  DosFs fs;
  FakeSpawner spawner;
  Interpreter interpreter;
};

// 9:15:30.55p is 21:15:30. The hundredths are set to 0 rather than left at the clock's 15, and a
// good value prints nothing.
TEST_F(TimeDateBuiltins, ANewTimeKeepsTodayAndDropsTheHundredths) {
  ASSERT_FALSE(interpreter.Run("time 9:15:30.55p").is_error());
  EXPECT_EQ(clock.sets, 1);
  EXPECT_EQ(Now(), "12-22-2026 21:15:30");
  EXPECT_EQ(clock.Now().hundredths, 0);
  EXPECT_EQ(console.TakeWritten(), "");
}

// As words the first line would be "date", "2", "/29" and "/2028"; the date survives because the
// built-in gets the tail " 2/29/2028" uncut. The second line also shows that the command word is
// matched in upper case.
TEST_F(TimeDateBuiltins, ANewDateKeepsTheTimeAndTakesSlashesFromTheTail) {
  ASSERT_FALSE(interpreter.Run("date 2/29/2028").is_error());
  EXPECT_EQ(clock.sets, 1);
  EXPECT_EQ(Now(), "02-29-2028 10:04:22");
  ASSERT_FALSE(interpreter.Run("DATE 1.1.80").is_error());
  EXPECT_EQ(Now(), "01-01-1980 10:04:22");
}

// Run succeeds here because a built-in returns nothing to the interpreter; the message is the sole
// sign of a bad value. The third message appears in spite of the redirection to NUL, so it must go
// to the console and not to the command's output.
TEST_F(TimeDateBuiltins, InvalidValuesAreSaidOnTheConsoleAndChangeNothing) {
  ASSERT_FALSE(interpreter.Run("time 25:00").is_error());
  ASSERT_FALSE(interpreter.Run("date 2-30-2026").is_error());
  ASSERT_FALSE(interpreter.Run("date 12-22-2100", Redirections().WithOutput("NUL")).is_error());
  EXPECT_EQ(console.TakeWritten(), "Invalid time\r\nInvalid date\r\nInvalid date\r\n");
  EXPECT_EQ(clock.sets, 0);
  EXPECT_EQ(Now(), "12-22-2026 10:04:22");
}

// Unlike the messages for bad values, the current value follows the redirection: the last run puts
// it in the file and leaves the console empty.
TEST_F(TimeDateBuiltins, BlanksShowTheCurrentValueOnTheOutputAndChangeNothing) {
  ASSERT_FALSE(interpreter.Run("time    ").is_error());
  ASSERT_FALSE(interpreter.Run("date").is_error());
  EXPECT_EQ(console.TakeWritten(),
            "Current time is 10:04:22.15a\r\nCurrent date is Tue 12-22-2026\r\n");
  ASSERT_FALSE(interpreter.Run("time  ", Redirections().WithOutput("C:\\NOW.TXT")).is_error());
  EXPECT_EQ(disk.Contents("/host/NOW.TXT"), "Current time is 10:04:22.15a\r\n");
  EXPECT_EQ(console.TakeWritten(), "");
  EXPECT_EQ(clock.sets, 0);
}

// Shows that the text of the clock's refusal reaches the console with a line end added, and that
// Run still succeeds.
TEST_F(TimeDateBuiltins, ARefusalIsShownAndChangesNothing) {
  clock.refuse_set = "Cannot set the system clock: Operation not permitted";
  ASSERT_FALSE(interpreter.Run("time 11:00").is_error());
  ASSERT_FALSE(interpreter.Run("date 1-2-2027").is_error());
  EXPECT_EQ(console.TakeWritten(),
            "Cannot set the system clock: Operation not permitted\r\n"
            "Cannot set the system clock: Operation not permitted\r\n");
  EXPECT_EQ(Now(), "12-22-2026 10:04:22");
}

// Name and function are compared together, so an entry that ties "time" to DateBuiltin would fail
// the test.
TEST(DefaultBuiltins, HoldTimeAndDate) {
  bool time = false, date = false;
  for (const BuiltinCommand& builtin : DefaultBuiltins()) {
    time = time || (builtin.name == "time" && builtin.run == TimeBuiltin);
    date = date || (builtin.name == "date" && builtin.run == DateBuiltin);
  }
  EXPECT_TRUE(time);
  EXPECT_TRUE(date);
}

}  // namespace
}  // namespace korvash
