// Signals: nothing kills the program silently, and the terminal's modes (and
// the descriptor flags the program changed) are put back on every way out.
//
// SIGTERM, SIGINT, SIGHUP and SIGPIPE are only recorded: the handler notes
// the signal and writes a byte to a self-pipe so that a poll() wakes; the
// program takes them with TakePendingSignal() and decides what they mean
// (SIGINT as SIGTERM: the session ends the usual way, its temporary files
// removed).  Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// SIGQUIT from outside first put the terminals back into their own modes
// (and the descriptors' flags) and then take their usual course; SIGINT and
// SIGQUIT are left to the child while a child program has the terminal (the
// keys of the operator's shell).
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "base/result.h"

namespace korvash {

// Installs the handlers; later calls do nothing.
ErrorOr<void> InstallSignalHandlers();

// One recorded signal that has not been taken yet (SIGHUP, SIGINT, SIGPIPE
// or SIGTERM, the lowest number first), if any.  Call it until it gives none.
std::optional<int> TakePendingSignal();
// Whether a signal that ends the session (SIGHUP, SIGINT or SIGTERM) has
// arrived and not been taken yet; it stays pending.
bool EndingSignalPending();
// Whether a recorded signal waits to be taken (nothing is taken).
bool SignalPending();

// The self-pipe's read end, readable after a signal arrived (-1 before the
// handlers are installed); DrainSignalWakeFd() empties it after a wake-up,
// leaving the signals pending for TakePendingSignal().
int SignalWakeFd();
void DrainSignalWakeFd();

// A descriptor that becomes readable when `signal_number` arrives (a
// signalfd, non-blocking and close-on-exec); the signal is blocked for the
// process from now on, so it is only ever taken there.  For signals that
// end nothing (SIGWINCH).  DrainSignalFd() takes what has arrived.
ErrorOr<int> OpenSignalFd(int signal_number);
void DrainSignalFd(int fd);

// The descriptors whose state is put back on every way out: at exit, from
// the signal handlers and by RestoreDescriptors().  A terminal's modes:
// `original` is put back; SetTerminalRaw(fd, false) marks the terminal as
// given to a child program (Suspend), true as the program's again.  Status
// flags the program changed on a descriptor it shares (O_NONBLOCK on an
// inherited pipe or terminal): `flags` are put back.
void RememberTerminal(int fd, const struct termios& original);
void SetTerminalRaw(int fd, bool raw);
void ForgetTerminal(int fd);
void RememberStatusFlags(int fd, int flags);
void ForgetStatusFlags(int fd);
// Puts every remembered descriptor back: the terminals' modes, then the
// flags.  Safe to call from a signal handler; registered with atexit() by
// the first Remember call.
void RestoreDescriptors();

// The path of a socket that the program serves (the socket console),
// removed at exit() and by the fatal signals' handlers as well as by its
// owner.  One path at a time; longer ones than a socket's address holds are
// not kept.
void RememberSocketPath(const std::string& path);
void ForgetSocketPath();

}  // namespace korvash
