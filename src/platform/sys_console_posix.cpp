/*
 * Turns terminal, signal, pipe, clock and write calls into functions that hand back the result or
 * an Error made from errno. Nothing is remembered between calls, so the functions need no set
 * order. WriteOnceQuietly is the one with several steps: it changes the calling thread's signal
 * mask around a write and restores it before returning. EnvironmentCodeset reports no failure and
 * falls back to a fixed name.
 */
#include "platform/sys_console_posix.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>

namespace korvash::sys {

bool IsATty(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

ErrorOr<struct termios> TcGetAttr(int fd) {
  struct termios modes;
  if (::tcgetattr(fd, &modes) != 0) return Error::FromErrno(errno, "tcgetattr");
  return modes;
}

// tcsetattr succeeds when at least one of the changes was made, so a caller that depends on all of
// them must read the modes back with TcGetAttr.
ErrorOr<void> TcSetAttr(int fd, const struct termios& modes) {
  for (;;) {
    if (::tcsetattr(fd, TCSANOW, &modes) == 0) return {};
    if (errno != EINTR) return Error::FromErrno(errno, "tcsetattr");
  }
}

ErrorOr<void> TcFlushInput(int fd) {
  if (::tcflush(fd, TCIFLUSH) != 0) return Error::FromErrno(errno, "tcflush");
  return {};
}

ErrorOr<pid_t> TcGetPgrp(int fd) {
  pid_t group = ::tcgetpgrp(fd);
  if (group < 0) return Error::FromErrno(errno, "tcgetpgrp");
  return group;
}

ErrorOr<pid_t> TcGetSid(int fd) {
  pid_t session = ::tcgetsid(fd);
  if (session < 0) return Error::FromErrno(errno, "tcgetsid");
  return session;
}

pid_t GetPgrp() {
  return ::getpgrp();
}
pid_t GetSid() {
  return ::getsid(0);
}
pid_t GetPid() {
  return ::getpid();
}

ErrorOr<dev_t> TerminalDevice(int fd) {
#ifdef TIOCGDEV
  // The ioctl writes an unsigned int, which may be narrower than dev_t, so it gets a variable of
  // that type and is widened afterwards.
  unsigned int device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) != 0) return Error::FromErrno(errno, "ioctl TIOCGDEV");
  return static_cast<dev_t>(device);
#else
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "fstat");
  return st.st_rdev;
#endif
}

// Element 0 is the reading end, element 1 the writing end. pipe2 sets both flags as it creates the
// pipe, so a program started from another thread meanwhile cannot inherit the ends.
ErrorOr<std::array<int, 2>> NonBlockingPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::FromErrno(errno, "pipe2");
  return std::array<int, 2>{ends[0], ends[1]};
}

ErrorOr<void> SigAction(int signal_number, const struct sigaction& action,
                        struct sigaction* previous) {
  if (::sigaction(signal_number, &action, previous) != 0) {
    return Error::FromErrno(errno, "sigaction");
  }
  return {};
}

ErrorOr<struct timespec> ClockGetTime(clockid_t clock) {
  struct timespec now;
  if (::clock_gettime(clock, &now) != 0) return Error::FromErrno(errno, "clock_gettime");
  return now;
}

ErrorOr<void> ClockSetTime(clockid_t clock, const struct timespec& time) {
  if (::clock_settime(clock, &time) != 0) return Error::FromErrno(errno, "clock_settime");
  return {};
}

ErrorOr<struct tm> LocalTimeOf(time_t seconds) {
  struct tm fields;
  if (::localtime_r(&seconds, &fields) == nullptr) return Error::FromErrno(errno, "localtime_r");
  return fields;
}

ErrorOr<time_t> MakeLocalTime(struct tm fields) {
  fields.tm_isdst = -1;
  // mktime may return -1 for a real time, 23:59:59 UTC on 31 December 1969; a stale errno would
  // turn that into an Error.
  errno = 0;
  time_t seconds = ::mktime(&fields);
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    return Error::FromErrno(errno, "mktime");
  }
  return seconds;
}

ErrorOr<void> Fchmod(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Error::FromErrno(errno, "fchmod");
  return {};
}

// Writes to a pipe or socket whose reader may have gone, without SIGPIPE reaching the process: the
// signal is blocked for this thread, a SIGPIPE that the write raised is taken off the pending set,
// and then the old mask returns. The caller sees only an EPIPE Error. The count may be smaller
// than `length`.
ErrorOr<size_t> WriteOnceQuietly(int fd, const void* buffer, size_t length) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE pending before the write belongs to someone else and must stay pending, so it is
  // noted here and not consumed below.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n;
  do {
    n = ::write(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  // Kept because sigtimedwait below overwrites errno.
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    struct timespec now = {0, 0};
    // Must come before the mask is restored, or the pending signal would be delivered then. The
    // zero timeout keeps this from blocking when no signal is there.
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n < 0) return Error::FromErrno(saved, "write");
  return static_cast<size_t>(n);
}

ErrorOr<size_t> WriteToTerminal(int fd, const void* buffer, size_t length) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno, "write");
  return static_cast<size_t>(n);
}

std::string EnvironmentCodeset() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";  // the C locale's
  // The name nl_langinfo_l returns may lie in the locale object, so it is copied before that is
  // freed.
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

}  // namespace korvash::sys
