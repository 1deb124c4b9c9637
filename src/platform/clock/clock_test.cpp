/*
 * Checks civil date arithmetic, the parsing and formatting of clock offsets, and the behaviour of
 * the fake and system clocks. Most system clock tests use a fixture whose hooks supply the time
 * from a field and record sets and reports in vectors, so the machine's own clock is not touched.
 * A test changes the field, the zone or the clock file, calls BeforeWait() where a wait is meant,
 * and compares the next reading as text. The order matters: a changed clock file counts from the
 * first reading after BeforeWait(). The last test runs against the real time.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/clock_fake.h"
#include "fakes/clock_set_watch_fake.h"
#include "harness/temp_dir.h"
#include "platform/clock/clock.h"
#include "platform/clock/clock_system.h"

namespace korvash {
namespace {

TEST(LocalTime, SecondsOfDayRoundAndTextsArePadded) {
  LocalTime t{2026, 3, 7, 9, 5, 4, 49};
  // Hundredths round half up: 49 leaves second 4 as it is and 50 makes it 5. The texts below are
  // not rounded and still show 09:05:04.
  EXPECT_EQ(t.RoundedSecondsOfDay(), 9 * 3600 + 5 * 60 + 4);
  t.hundredths = 50;
  EXPECT_EQ(t.RoundedSecondsOfDay(), 9 * 3600 + 5 * 60 + 5);
  EXPECT_EQ(t.DateText(), "03-07-2026");
  EXPECT_EQ(t.TimeText(), "09:05:04");
  LocalTime late{2026, 12, 31, 23, 59, 59, 50};
  // Rounding does not wrap at midnight: 86399.50 gives 86400 and minute 1440, one past the last
  // minute of the day. Code that uses either as an index must allow for that.
  EXPECT_EQ(late.RoundedSecondsOfDay(), 86400);
  EXPECT_EQ(late.MinuteOfDay(), 1440);
}

TEST(LocalTime, ValidityAndCivilArithmetic) {
  EXPECT_TRUE((LocalTime{2024, 2, 29, 23, 59, 59, 99}).IsValid());
  // A century year is a leap year when 400 divides it, so February 29 exists in 2000 but not in
  // 2100.
  EXPECT_FALSE((LocalTime{2100, 2, 29}).IsValid());
  EXPECT_TRUE((LocalTime{2000, 2, 29}).IsValid());
  EXPECT_FALSE((LocalTime{2026, 4, 31}).IsValid());
  EXPECT_FALSE((LocalTime{2026, 1, 1, 24, 0, 0, 0}).IsValid());
  EXPECT_FALSE((LocalTime{2026, 13, 1}).IsValid());
  EXPECT_EQ(CivilSeconds(LocalTime{1970, 1, 1}), 0);
  // March 1, 2000 is day 11017 after the epoch: 11017 * 86400 + 1 = 951868801. The date lies just
  // past that year's leap day.
  EXPECT_EQ(CivilSeconds(LocalTime{2000, 3, 1, 0, 0, 1, 0}), 951868801);
  // The round trip covers both sides of the epoch, and the last value needs more than 32 signed
  // bits.
  for (int64_t s : {int64_t{-1}, int64_t{0}, int64_t{951868801}, int64_t{4102444799}}) {
    EXPECT_EQ(CivilSeconds(FromCivilSeconds(s)), s);
  }
  // A negative count must round down to the day before. Division that truncates toward zero would
  // give day 0 with second -1.
  LocalTime before_epoch = FromCivilSeconds(-1);
  EXPECT_EQ(before_epoch.DateText() + " " + before_epoch.TimeText(), "12-31-1969 23:59:59");
}

TEST(FakeClock, AdvancesAcrossMidnightAndCanRefuse) {
  FakeClock clock(LocalTime{2026, 12, 31, 23, 59, 59, 90});
  // 59.90 plus 0.15 seconds is 60.05, which carries through minute, hour, day, month and year and
  // leaves 5 hundredths.
  clock.Advance(std::chrono::milliseconds(150));
  LocalTime t = clock.Now();
  EXPECT_EQ(t.DateText() + " " + t.TimeText(), "01-01-2027 00:00:00");
  EXPECT_EQ(t.hundredths, 5);
  // The text put here makes Set() fail, and a refused set leaves the time where it was, in 2027.
  clock.refuse_set = "Cannot set the system clock: Operation not permitted";
  auto refused = clock.Set(LocalTime{2026, 1, 1});
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(clock.Now().year, 2027);
}

// Blank text counts as offset 0 and a trailing newline is accepted, but exponents, hex, commas and
// inner spaces are refused. The bound is 5000000000 seconds, or 5 * 10^18 ns, which fits in
// int64_t; one second more is an error.
TEST(ClockOffset, ParsesDecimalSecondsOnly) {
  struct {
    const char* text;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"", true, 0},
      {" \n", true, 0},
      {"3600", true, 3600'000'000'000},
      {"3600\n", true, 3600'000'000'000},
      {"-90.5", true, -90'500'000'000},
      {"+0.25", true, 250'000'000},
      {".5", true, 500'000'000},
      {"7.", true, 7'000'000'000},
      {"-0.000000001", true, -1},
      {"5000000000", true, 5'000'000'000'000'000'000},
      {"5000000001", false, 0},
      {"99999999999999999999", false, 0},
      {"abc", false, 0},
      {"1e3", false, 0},
      {"12 34", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"0x10", false, 0},
      {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = ParseClockOffset(c.text);
    EXPECT_EQ(!parsed.is_error(), c.ok) << '"' << c.text << '"';
    // A refused row has no value to read, so its ns column is not compared.
    if (c.ok && !parsed.is_error()) {
      EXPECT_EQ(parsed.value(), c.ns) << c.text;
    }
  }
  EXPECT_EQ(FormatClockOffset(-90'500'000'000), "-90.5");
  EXPECT_EQ(FormatClockOffset(3600'000'000'000), "3600");
  // The whole part is 0 here, so the sign has to come from the full value and not from the whole
  // seconds. Trailing zeros are dropped, as in -90.5 above.
  EXPECT_EQ(FormatClockOffset(-1), "-0.000000001");
  EXPECT_EQ(FormatClockOffset(0), "0");
}

// The system clock over a system time and a time zone of the test's choosing.
class SystemClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before UseZone() below, because setenv() may invalidate the pointer that getenv()
    // returned.
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    UseZone("UTC0");
    // Reads the field at each call, so a test moves time by assigning to system_time_. The hooks
    // hold `this`, so they must not be called after the fixture is gone.
    hooks_.read_time = [this] { return system_time_; };
    hooks_.set_time = [this](const struct timespec& t) -> ErrorOr<void> {
      // Refuses before recording, so set_calls_ holds just the sets that succeeded.
      if (refuse_) return Error::FromErrno(EPERM, "clock_settime");
      set_calls_.push_back(t);
      return {};
    };
    hooks_.report = [this](std::string_view line) { reports_.emplace_back(line); };
    // 2026-03-07 10:00:00.00 UTC
    system_time_ = {static_cast<time_t>(CivilSeconds(LocalTime{2026, 3, 7, 10, 0, 0, 0})), 0};
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed rather than set to "".
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    // localtime_r() need not look at TZ again by itself; tzset() makes the new zone take effect.
    tzset();
  }
  static std::string Shown(Clock& clock) {
    // One reading supplies all the parts, so the date, time and hundredths belong to the same
    // moment.
    LocalTime t = clock.Now();
    char hundredths[4];
    std::snprintf(hundredths, sizeof hundredths, "%02d", t.hundredths);
    return t.DateText() + " " + t.TimeText() + "." + hundredths;
  }
  // The temporary stream truncates the file and closes it at the end of the statement, so the text
  // is written out before the next reading.
  void WriteFile(const std::string& text) { std::ofstream(file_) << text; }
  std::string ReadFile() {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it. This only forms the path; the file does
  // not exist until a test writes it.
  std::string file_ = dir_.Join("clock.ofs");
  SystemClockHooks hooks_;
  struct timespec system_time_ {};
  bool refuse_ = false;
  std::vector<struct timespec> set_calls_;
  std::vector<std::string> reports_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(SystemClockTest, ShowsTheSystemTimeInTheLocalZone) {
  auto clock = MakeSystemClock("", hooks_);
  // Hundredths are cut, not rounded: 129 ms shows as .12, and 567 ms below as .56.
  system_time_.tv_nsec = 129'000'000;
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.12");
  system_time_.tv_nsec = 567'000'000;
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.56");
  // The local time of a second is worked out again after a wait.
  UseZone("EST5");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 05:00:00.56");
  // No BeforeWait() here: a new second gets its own local time even without a wait.
  system_time_.tv_sec += 86'400 + 1;
  EXPECT_EQ(Shown(*clock), "03-08-2026 05:00:01.56");
}

TEST_F(SystemClockTest, TheClockFileOffsetAppliesFromTheFirstReadingAfterAWait) {
  auto clock = MakeSystemClock(file_, hooks_);
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.00");  // missing is 0
  WriteFile("");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.00");  // empty is 0
  WriteFile("3600\n");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 11:00:00.00");
  // Ten hours back from 10:00:00.00 is midnight, and another 0.75 seconds lands on the previous
  // day at 23:59:59.25.
  WriteFile("-36000.75");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-06-2026 23:59:59.25");
  // A missing file means offset 0, so the old offset is dropped, unlike with a file that cannot be
  // parsed.
  std::filesystem::remove(file_);
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.00");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SystemClockTest, ABadClockFileKeepsTheLastOffsetAndIsReportedOnce) {
  auto clock = MakeSystemClock(file_, hooks_);
  WriteFile("60");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:00.00");
  WriteFile("ten minutes");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:00.00");
  // A second reading without a wait must not add a second report.
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:00.00");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "korvash: KORVASH_CLOCK_FILE " + file_ +
                             ": \"ten minutes\" is not a number of seconds; the clock keeps the "
                             "offset 60");
  // Good again, then unreadable (a directory in its place): a new report.
  WriteFile("120");
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:02:00.00");
  std::filesystem::remove(file_);
  // No reading follows this wait, so the missing file goes unnoticed and the offset stays 120. A
  // reading here would have reset it to 0, and the report below would name that instead.
  clock->BeforeWait();
  std::filesystem::create_directory(file_);
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:02:00.00");
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1], "korvash: KORVASH_CLOCK_FILE read " + file_ +
                             ": Is a directory; the clock keeps the offset 120");
}

// The file is looked at once per wait: a change shows at the first reading
// after the next wait and not before, even when it keeps the file's size
// and comes within the same timestamp as the one before.
TEST_F(SystemClockTest, AClockFileChangeShowsAfterTheNextWaitAndNotBefore) {
  auto clock = MakeSystemClock(file_, hooks_);
  WriteFile("60");
  // The file was written after the clock was made, yet the first reading applies it without a
  // wait.
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:00.00");
  WriteFile("70");
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:00.00");  // no wait yet
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:10.00");
  WriteFile("80");  // same size, at once
  clock->BeforeWait();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:20.00");
  // A wait with no change keeps the offset; so do many readings.
  clock->BeforeWait();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Shown(*clock), "03-07-2026 10:01:20.00");
}

TEST_F(SystemClockTest, SetWithAClockFileWritesTheOffsetAndRenamesItIntoPlace) {
  WriteFile("5");
  // A mode unlike the usual creation default, so the check below shows that the replacement file
  // takes over the old file's permissions.
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  auto clock = MakeSystemClock(file_, hooks_);
  system_time_.tv_nsec = 250'000'000;
  ASSERT_FALSE(clock->Set(LocalTime{2026, 3, 8, 9, 30, 0, 50}).is_error());
  // Wanted minus now: one day less 30 minutes, and .50 - .25 seconds.
  EXPECT_EQ(ReadFile(), "84600.25\n");
  // The clock's own Set() shows at once, without BeforeWait().
  EXPECT_EQ(Shown(*clock), "03-08-2026 09:30:00.50");
  system_time_.tv_sec += 61;
  EXPECT_EQ(Shown(*clock), "03-08-2026 09:31:01.50");
  EXPECT_TRUE(set_calls_.empty());
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename());
  }
  // Nothing but the clock file may remain in the folder, so the file renamed into place leaves no
  // temporary name behind.
  EXPECT_EQ(names, std::vector<std::string>{"clock.ofs"});
}

TEST_F(SystemClockTest, SetWithAClockFileInAMissingFolderFailsAndChangesNothing) {
  auto clock = MakeSystemClock(dir_.Join("no/clock.ofs"), hooks_);
  auto set = clock->Set(LocalTime{2027, 1, 1});
  ASSERT_TRUE(set.is_error());
  // rfind() with position 0 tests for a prefix; the rest of the message, after the folder, is left
  // open.
  EXPECT_EQ(set.error().message().rfind("Cannot set the clock: open " + dir_.Join("no/"), 0), 0u)
      << set.error().message();
  EXPECT_EQ(Shown(*clock), "03-07-2026 10:00:00.00");
}

TEST_F(SystemClockTest, SetWithoutAClockFileSetsTheSystemClock) {
  UseZone("EST5");
  auto clock = MakeSystemClock("", hooks_);
  ASSERT_FALSE(clock->Set(LocalTime{2026, 3, 7, 8, 15, 0, 20}).is_error());
  ASSERT_EQ(set_calls_.size(), 1u);
  // EST5 is five hours behind UTC, so 08:15 local is 13:15 UTC. The 20 hundredths become
  // 200,000,000 ns, checked next.
  EXPECT_EQ(set_calls_[0].tv_sec, CivilSeconds(LocalTime{2026, 3, 7, 13, 15, 0, 0}));
  EXPECT_EQ(set_calls_[0].tv_nsec, 200'000'000);
  refuse_ = true;
  auto refused = clock->Set(LocalTime{2026, 3, 7, 8, 15});
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error().message(), "Cannot set the system clock: Operation not permitted");
  // refuse_ is still set, so this message shows that the date is checked before the system clock
  // is asked.
  auto invalid = clock->Set(LocalTime{2026, 2, 30});
  ASSERT_TRUE(invalid.is_error());
  EXPECT_EQ(invalid.error().message(), "Invalid date or time");
  EXPECT_EQ(set_calls_.size(), 1u);
}

TEST_F(SystemClockTest, TheSystemClockBeingSetIsOneChangeEachTime) {
  FakeClockSetWatch watch;
  // Done before the clock is made, so that the clock is built with the watch's hooks.
  watch.Install(hooks_);
  auto clock = MakeSystemClock("", hooks_);
  const std::vector<int> fds = clock->ChangeFds();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(clock->ChangeFds(), fds);  // opened once
  EXPECT_EQ(watch.opens, 1);
  EXPECT_FALSE(clock->TakeChanges());  // nothing yet
  // The read fails with ECANCELED: the clock was set.
  watch.SetClock();
  EXPECT_TRUE(clock->TakeChanges());
  EXPECT_FALSE(clock->TakeChanges());
  // Set again, seen again; the timer's far moment counts too, and each
  // arms the watch again.
  const int arms = watch.arms;
  watch.SetClock();
  EXPECT_TRUE(clock->TakeChanges());
  watch.Expire();
  EXPECT_TRUE(clock->TakeChanges());
  EXPECT_FALSE(clock->TakeChanges());
  // Two changes were taken since the count was saved, each arming once; the call that found
  // nothing does not arm.
  EXPECT_EQ(watch.arms, arms + 2);
}

TEST(RealSystemClock, ReadsTheMachinesTime) {
  auto clock = MakeSystemClock("");
  time_t before = time(nullptr);
  LocalTime shown = clock->Now();
  struct tm expected;
  localtime_r(&before, &expected);
  int seconds = shown.hour * 3600 + shown.minute * 60 + shown.second;
  int wanted = expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec;
  int apart = std::abs(seconds - wanted);
  // Measures the distance around the day, since midnight may pass between the two readings: 86399
  // and 0 are 86399 apart directly but 1 second around. Two seconds are allowed for a slow run.
  EXPECT_LE(std::min(apart, 86400 - apart), 2);
}

}  // namespace
}  // namespace korvash
