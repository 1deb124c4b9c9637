/*
 * Flushes the file systems before restarting, since reboot() does not; outside Linux it flushes,
 * then reports ENOSYS.
 */
#include "platform/posix/sys_restart_posix.h"

#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/reboot.h>
#endif

namespace korvash::sys {

ErrorOr<void> RestartMachine() {
  ::sync();
#if defined(__linux__)
  if (::reboot(RB_AUTOBOOT) != 0) return Error::FromErrno(errno, "reboot");
  return {};
#else
  return Error::FromErrno(ENOSYS, "reboot");
#endif
}

}  // namespace korvash::sys
