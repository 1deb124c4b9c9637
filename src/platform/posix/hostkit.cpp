/*
 * Supplies random bytes, gathered in a loop until the buffer is full, and a broken-down local time
 * taken from one reading of the clock.
 */
#include "platform/posix/hostkit.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>

namespace korvash::sys {

ErrorOr<void> RandomBytes(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "getrandom");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

ErrorOr<LocalDateTime> LocalNow() {
  time_t now = ::time(nullptr);
  if (now == static_cast<time_t>(-1)) return Error::FromErrno(errno, "time");
  struct tm local;
  if (::localtime_r(&now, &local) == nullptr) return Error::FromErrno(errno, "localtime_r");
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min};
}

}  // namespace korvash::sys
