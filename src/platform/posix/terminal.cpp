#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // For /dev/tty this gives the number of the terminal behind it, where fstat() would give that of
  // /dev/tty itself.
  unsigned int device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) != 0) return Error::FromErrno(errno, "ioctl TIOCGDEV");
  return static_cast<dev_t>(device);
#else
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "fstat");
  return st.st_rdev;
#endif
}

// May write less than asked, and the caller goes on with the rest. Unlike in WriteNow(), EAGAIN is
// an Error here.
ErrorOr<size_t> WriteToTerminal(int fd, const void* buffer, size_t length) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno, "write");
  return static_cast<size_t>(n);
}

struct termios RawKeyboardModes(const struct termios& original) {
  struct termios raw = original;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

ErrorOr<WindowSize> TerminalWindowSize(int fd) {
  struct winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return Error::FromErrno(errno, "ioctl TIOCGWINSZ");
  return WindowSize{size.ws_row, size.ws_col};
}

std::string EnvironmentCodeset() {
  // A separate locale object leaves the process's own locale, which other threads may be using,
  // unchanged.
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";  // the C locale's
  // Copied into a string because the text may not outlast freelocale().
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

ErrorOr<void> TakeTerminalForeground(int fd) {
  if (fd < 0 || ::isatty(fd) == 0) return {};
  const pid_t group = ::getpgrp();
  if (::tcgetpgrp(fd) == group) return {};
  sigset_t block, previous;
  sigemptyset(&block);
  // tcsetpgrp() from a background group raises SIGTTOU, whose default action stops the process;
  // with the signal blocked the call goes through.
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  int rc;
  do {
    rc = ::tcsetpgrp(fd, group);
  } while (rc != 0 && errno == EINTR);
  // Kept before the mask is restored, which may change errno. The old mask is put back whole, so a
  // SIGTTOU blocked earlier stays blocked.
  const int saved = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) return Error::FromErrno(saved, "tcsetpgrp");
  return {};
}

}  // namespace korvash::sys
