/*
 * Formats and checks broken-down local times and converts them to and from a count of seconds,
 * with no time zone involved. The conversions go through a day number in a calendar whose years
 * start in March, so a leap day falls at the very end of a year.
 */
#include "platform/clock/clock.h"

#include <cstdio>

namespace korvash {

int32_t LocalTime::RoundedSecondsOfDay() const {
  // The sum is not wrapped at midnight: 23:59:59.50 gives 86400, not 0.
  return hour * 3600 + minute * 60 + second + (hundredths >= 50 ? 1 : 0);
}

std::string LocalTime::DateText() const {
  char text[16];
  // The remainders bound each field's width, so the text fits the buffer even for fields out of
  // range.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month % 100, day % 100, year % 10000);
  return text;
}

std::string LocalTime::TimeText() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour % 100, minute % 100, second % 100);
  return text;
}

int LocalTime::DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool LocalTime::IsValid() const {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && hundredths >= 0 && hundredths <= 99;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (after
// H. Hinnant's days_from_civil).
static int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t CivilSeconds(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalTime FromCivilSeconds(int64_t seconds, int hundredths) {
  // Rounds down for negative input too: -1 gives day -1 and leaves 86399 seconds, which is
  // 23:59:59 on 1969-12-31.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Month 0 is March here, so 10 and 11 become January and February, and the year below goes up by
  // one for them.
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.hundredths = hundredths;
  return t;
}

}  // namespace korvash
