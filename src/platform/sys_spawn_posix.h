// Wrappers over the process calls: starting a program, waiting for it,
// signalling it.  Like sys_posix.h, each call is wrapped once here.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace korvash::sys {

// posix_spawn of `path` with `argv` and this process's environment.  The
// child's descriptors 0, 1 and 2 are dup2()ed from `stdio` (which may be
// any descriptors, also 0 to 2 in another order) and every other descriptor
// is closed (where the C library cannot close them all, those with
// FD_CLOEXEC).  With `new_session` the child calls setsid()
// first.  Signals are unblocked and those that matter for a program (SIGPIPE,
// SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU) have
// their default action in the child.
ErrorOr<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                     const std::array<int, 3>& stdio, bool new_session);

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

}  // namespace korvash::sys
