// Wrappers over the calls about processes: starting a program, waiting for
// it and signalling it; this process's environment, working directory,
// standard error, signal dispositions and limits, its stack, and giving up
// the rest of its time slice.  Each call is wrapped once, here.
#pragma once

#include <sys/resource.h>

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvash::sys {

// posix_spawn of `path` with `argv` and this process's environment.  The
// child's descriptors 0, 1 and 2 are dup2()ed from `stdio` (which may be
// any descriptors, also 0 to 2 in another order) and every other descriptor
// is closed (where the C library cannot close them all, those with
// FD_CLOEXEC).  With `new_session` the child calls setsid()
// first.  Signals are unblocked and those that matter for a program (SIGPIPE,
// SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU) have
// their default action in the child.
// The resource limits the program started with, as its children get them:
// the program lowers only its own core limit (DisableCoreDumps).
struct ChildLimits {
  bool core_saved = false;
  struct rlimit core = {};
};

// `limits`, when given, are the child's: the core limit the program started
// with (raised for the moment of the spawn; the program stays undumpable).
ErrorOr<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                     const std::array<int, 3>& stdio, bool new_session,
                     const ChildLimits* limits = nullptr);

// Spawn() in a new session whose controlling terminal is the terminal
// device at `terminal_path` (a pseudo-terminal's slave side), opened in the
// child as its descriptors 0, 1 and 2.
ErrorOr<pid_t> SpawnOnTerminalDevice(const std::string& path, const std::vector<std::string>& argv,
                                     const std::string& terminal_path,
                                     const ChildLimits* limits = nullptr);

// waitpid() for the child, retrying on EINTR; the wait status.
ErrorOr<int> WaitForChild(pid_t pid);
// waitpid() with WNOHANG: the wait status, or nothing while it runs.
ErrorOr<std::optional<int>> TryWaitForChild(pid_t pid);
ErrorOr<void> Kill(pid_t pid, int signal_number);
// A descriptor that becomes readable when the child `pid` has ended
// (pidfd_open), with FD_CLOEXEC; an error where the system has none.
ErrorOr<int> OpenChildEndFd(pid_t pid);
// Blocks until the child `pid` has ended, leaving it to be reaped
// (waitid with WNOWAIT), retrying on EINTR.
ErrorOr<void> WaitForChildEnd(pid_t pid);

// A regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// A duplicate of fd numbered 3 or above, with FD_CLOEXEC.
ErrorOr<int> DuplicateAbove2(int fd);

// The value of an environment variable; empty when it is not set.
std::optional<std::string> GetEnv(const char* name);
ErrorOr<std::string> CurrentDirectory();

// No core file is ever written of this process and no other process of the
// same user may read its memory (it holds a typed password for a while):
// not dumpable, and a soft core limit of 0.  The hard limit stays, so that
// children can be given back the limits the program started with, which
// are returned.
ErrorOr<ChildLimits> DisableCoreDumps();
// Sets the signal's disposition to SIG_IGN.
ErrorOr<void> IgnoreSignal(int signal_number);

// One line to standard error; errors are dropped, as there is nowhere left
// to tell them.  The line ends in "\n", or in "\r\n" when standard error is
// a terminal that does not turn a line end into CR LF itself (one in raw
// mode, as the console is while the program runs).
void WriteStandardError(std::string_view line);
// Whether standard error is the terminal behind `fd` (the console's), so
// that what goes to both would show twice on one screen.
bool StandardErrorIsTerminalOf(int fd);
// Text to standard output as it is; false when it could not all be written.
bool WriteStandardOutput(std::string_view text);
ErrorOr<void> SigAction(int signal_number, const struct sigaction& action,
                        struct sigaction* previous = nullptr);
void YieldProcessor();

// Where the caller's stack frame lies.  The stack grows down: what a call
// chain uses from one point on is the position there less the position now
// (on the same thread).
uintptr_t StackPosition();

// The soft RLIMIT_AS in bytes; empty when it is unlimited.
ErrorOr<std::optional<uint64_t>> AddressSpaceLimit();

// While it lives, this process ignores the terminal's stop signals
// (SIGTSTP, SIGTTIN, SIGTTOU): a Ctrl-Z typed in a child's shell that has
// no job control of its own stops only the child's work, never this
// process as well.  The previous actions come back at the end.
class StopSignalsIgnored {
 public:
  StopSignalsIgnored();
  ~StopSignalsIgnored();
  StopSignalsIgnored(const StopSignalsIgnored&) = delete;
  StopSignalsIgnored& operator=(const StopSignalsIgnored&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGTSTP, SIGTTIN, SIGTTOU};
  struct sigaction previous_[3];
  bool saved_[3] = {false, false, false};
};

// Writes the file systems' buffers out (sync) and restarts the machine.
// Returns only when the system refuses (no privilege, or no such call).
ErrorOr<void> RestartMachine();

}  // namespace korvash::sys
