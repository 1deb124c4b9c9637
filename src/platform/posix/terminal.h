// Wrappers over the POSIX calls of terminals: modes, process groups and
// sessions, the terminal's device, writes to it, and the locale's character
// set.  Each call is wrapped once, here, and a failure becomes an Error
// naming the call.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <ctime>
#include <string>

#include "base/result.h"

namespace korvash::sys {

bool IsATty(int fd);
ErrorOr<struct termios> TcGetAttr(int fd);
ErrorOr<void> TcSetAttr(int fd, const struct termios& modes);  // TCSANOW, retried on EINTR
// Drops what the terminal has received and nobody has read (TCIFLUSH).
ErrorOr<void> TcFlushInput(int fd);
ErrorOr<pid_t> TcGetPgrp(int fd);
// The session of the terminal; fails unless `fd` is the controlling terminal.
ErrorOr<pid_t> TcGetSid(int fd);
pid_t GetPgrp();
pid_t GetSid();
pid_t GetPid();
// The device number of the terminal behind `fd` (the real one behind
// /dev/tty); fails where the system cannot tell.
ErrorOr<dev_t> TerminalDevice(int fd);

// One write() to a terminal, which never raises SIGPIPE (a terminal whose
// other side has gone answers EIO), so it needs none of the above.
ErrorOr<size_t> WriteToTerminal(int fd, const void* buffer, size_t length);

// The character set of the locale that the environment selects for LC_CTYPE
// ("UTF-8", "ANSI_X3.4-1968", ...), without changing the program's locale.
std::string EnvironmentCodeset();

// The modes for a terminal whose keys a program reads itself: every key
// byte as it comes (no echo, no line editing, no signals from Ctrl-C and
// Ctrl-Z, no flow control by Ctrl-S and Ctrl-Q, no CR/LF translation) and
// output as it is sent (the program sends CR LF itself).
struct termios RawKeyboardModes(const struct termios& original);

// The terminal's size in character cells (TIOCGWINSZ).
struct WindowSize {
  int rows = 0;
  int columns = 0;
};
ErrorOr<WindowSize> TerminalWindowSize(int fd);

// Makes this process's group the foreground group of the terminal at `fd`
// (SIGTTOU is blocked meanwhile, so a background caller is not stopped).
// Does nothing when `fd` is not a terminal or the group is there already.
ErrorOr<void> TakeTerminalForeground(int fd);

}  // namespace korvash::sys
