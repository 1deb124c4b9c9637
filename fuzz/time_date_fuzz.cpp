// The TIME and DATE value grammars over arbitrary text: whatever is read
// lies in range, blanks around a value never change it, and a value that
// was read reads back the same from its plain 24-hour or four-digit form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command/builtin_time_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  auto time = korvash::ParseDosTime(text);
  if (time != korvash::ParseDosTime("  " + text + "\t")) std::abort();
  if (time) {
    if (time->hour < 0 || time->hour > 23 || time->minute < 0 || time->minute > 59 ||
        time->second < 0 || time->second > 59) {
      std::abort();
    }
    char plain[40];
    std::snprintf(plain, sizeof plain, "%d:%02d:%02d", time->hour, time->minute, time->second);
    if (korvash::ParseDosTime(plain) != time) std::abort();
  }

  auto date = korvash::ParseDosDate(text);
  if (date != korvash::ParseDosDate(" " + text + "  ")) std::abort();
  if (date) {
    if (date->year < 1980 || date->year > 2099 || date->month < 1 || date->month > 12 ||
        date->day < 1 || date->day > korvash::LocalTime::DaysInMonth(date->year, date->month)) {
      std::abort();
    }
    char plain[40];
    std::snprintf(plain, sizeof plain, "%d-%d-%d", date->month, date->day, date->year);
    if (korvash::ParseDosDate(plain) != date) std::abort();
  }
  return 0;
}
