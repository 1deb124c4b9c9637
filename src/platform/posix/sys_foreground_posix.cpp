/*
 * Guards this process against the terminal's job control, by moving its group to the foreground
 * and by ignoring stop signals for an object's lifetime.
 */
#include "platform/posix/sys_foreground_posix.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korvash::sys {

ErrorOr<void> TakeTerminalForeground(int fd) {
  if (fd < 0 || ::isatty(fd) == 0) return {};
  const pid_t group = ::getpgrp();
  if (::tcgetpgrp(fd) == group) return {};
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  int rc;
  do {
    rc = ::tcsetpgrp(fd, group);
  } while (rc != 0 && errno == EINTR);
  // Restoring the mask may change errno, so the result of tcsetpgrp() is kept first.
  const int saved = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) return Error::FromErrno(saved, "tcsetpgrp");
  return {};
}

StopSignalsIgnored::StopSignalsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 3; ++i) saved_[i] = ::sigaction(kSignals[i], &ignore, &previous_[i]) == 0;
}

StopSignalsIgnored::~StopSignalsIgnored() {
  for (int i = 0; i < 3; ++i) {
    // Where saving failed, previous_ holds nothing usable and must not be installed.
    if (saved_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

}  // namespace korvash::sys
