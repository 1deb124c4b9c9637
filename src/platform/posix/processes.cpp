/*
 * Starts, waits for and signals child processes, and adjusts this process's own limits, signal
 * actions and standard streams. Both spawn functions put their descriptor steps into a SpawnSetup
 * and pass it to StartSpawn, which adds the signal and session attributes and calls posix_spawn.
 * The ChildLimits returned by DisableCoreDumps are meant to be passed to later spawns, so that
 * children get the original core limit. A child's pid stays reserved until WaitForChild or
 * TryWaitForChild reaps it; WaitForChildEnd and OpenChildEndFd only tell that it has ended.
 */
#include "platform/posix/processes.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/reboot.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/files.h"
#include "platform/posix/terminal.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace korvash::sys {

namespace {

// Releases the spawn attribute objects on every path.
class SpawnSetup {
 public:
  // Each result is kept separately, because the destructor may destroy only an object whose init
  // succeeded. Callers must check ok() before they use either one.
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  // A copy would destroy the same attribute objects a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// The attributes every child gets (a new session when asked, signals
// unblocked and at their default actions), then posix_spawn.
ErrorOr<pid_t> StartSpawn(SpawnSetup& setup, const std::string& path,
                          const std::vector<std::string>& argv, bool new_session,
                          const ChildLimits* limits) {
  // posix_spawn ignores the mask and the default set stored in the attributes unless these flags
  // are given.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    // Without SETSID the child only leads a new process group, as the attribute's default group of
    // 0 means its own pid. It stays in this process's session.
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
  }
  // A blocked signal stays blocked across exec, so without an empty mask the child would inherit
  // what the calling thread blocks.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // exec resets handlers to the default but keeps ignored signals ignored. Signals this process
  // ignores, such as the three of StopSignalsIgnored, must be listed here or the child would
  // ignore them too.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  if (int rc = posix_spawnattr_setflags(setup.attr(), flags); rc != 0) {
    return Error::FromErrno(rc, "posix_spawnattr_setflags");
  }
  posix_spawnattr_setsigmask(setup.attr(), &empty);
  posix_spawnattr_setsigdefault(setup.attr(), &defaults);

  // The array holds pointers into argv's strings, so argv must stay unchanged until posix_spawn
  // returns. The final null ends the list, as exec requires.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child inherits the core limit at the spawn: the one the program
  // started with, for that moment only (the program is not dumpable, so it
  // writes no core file meanwhile).
  const bool give_core = limits != nullptr && limits->core_saved;
  struct rlimit own = {};
  if (give_core) {
    if (::getrlimit(RLIMIT_CORE, &own) != 0) return Error::FromErrno(errno, "getrlimit");
    // This needs no privilege, because DisableCoreDumps lowered only the soft limit and a process
    // may raise that up to its hard limit.
    if (::setrlimit(RLIMIT_CORE, &limits->core) != 0) {
      return Error::FromErrno(errno, "setrlimit");
    }
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), args.data(), environ);
  // The lowered limit is put back before rc is looked at, so that a failed spawn restores it as
  // well.
  if (give_core) (void)::setrlimit(RLIMIT_CORE, &own);
  // The posix_spawn functions return the error number and need not set errno, so rc is what gets
  // reported.
  if (rc != 0) return Error::FromErrno(rc, "posix_spawn " + path);
  return pid;
}

}  // namespace

// For example, stdio {1, 0, 2} swaps input and output. The copies may be numbered 3, 4 and 5, and
// the child then does dup2(3, 0), dup2(4, 1) and dup2(5, 2). With the originals, dup2(1, 0) would
// destroy descriptor 0 before it was copied to 1.
ErrorOr<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                     const std::array<int, 3>& stdio, bool new_session, const ChildLimits* limits) {
  SpawnSetup setup;
  if (!setup.ok()) return Error::FromErrno(ENOMEM, "posix_spawn setup");

  // The sources are duplicated above 2 first, so that the dup2()s into 0..2
  // cannot overwrite a source that is still to come, and a source that is
  // already in its place loses FD_CLOEXEC like the others.
  std::array<int, 3> sources{-1, -1, -1};
  // Closes this process's copies on every return, including one from a TRY halfway through the
  // loop, when the entries still at -1 are skipped. In the normal case it runs after posix_spawn,
  // when the child has its own descriptors.
  struct Closer {
    std::array<int, 3>& fds;
    ~Closer() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
  } closer{sources};
  for (int i = 0; i < 3; ++i) sources[i] = TRY(DuplicateAbove2(stdio[i]));
  for (int i = 0; i < 3; ++i) {
    int rc = posix_spawn_file_actions_adddup2(setup.actions(), sources[i], i);
    if (rc != 0) return Error::FromErrno(rc, "posix_spawn_file_actions_adddup2");
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // File actions run in the order they were added, so this must follow the dup2()s, whose sources
  // lie at 3 and above.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3); rc != 0) {
    return Error::FromErrno(rc, "posix_spawn_file_actions_addclosefrom_np");
  }
#endif

  return StartSpawn(setup, path, argv, new_session, limits);
}

ErrorOr<pid_t> SpawnOnTerminalDevice(const std::string& path, const std::vector<std::string>& argv,
                                     const std::string& terminal_path, const ChildLimits* limits) {
  SpawnSetup setup;
  if (!setup.ok()) return Error::FromErrno(ENOMEM, "posix_spawn setup");
  // Opened after setsid() and without O_NOCTTY: the session's terminal.
  if (int rc =
          posix_spawn_file_actions_addopen(setup.actions(), 0, terminal_path.c_str(), O_RDWR, 0);
      rc != 0) {
    return Error::FromErrno(rc, "posix_spawn_file_actions_addopen");
  }
  // Descriptor 0 was opened by the action before this one, so 1 and 2 share its open file and its
  // read-write access.
  for (int fd : {1, 2}) {
    if (int rc = posix_spawn_file_actions_adddup2(setup.actions(), 0, fd); rc != 0)
      return Error::FromErrno(rc, "posix_spawn_file_actions_adddup2");
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (int rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3); rc != 0) {
    return Error::FromErrno(rc, "posix_spawn_file_actions_addclosefrom_np");
  }
#endif
  return StartSpawn(setup, path, argv, /*new_session=*/true, limits);
}

// The result is the raw wait status, to be taken apart with WIFEXITED, WEXITSTATUS and the like. A
// successful wait reaps the child, after which its pid may be given to another process.
ErrorOr<int> WaitForChild(pid_t pid) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return Error::FromErrno(errno, "waitpid");
  }
}

ErrorOr<std::optional<int>> TryWaitForChild(pid_t pid) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    // With WNOHANG, 0 means that the child exists but has not ended. Past this line only -1 is
    // left, so errno is valid.
    if (r == 0) return std::optional<int>();
    if (errno != EINTR) return Error::FromErrno(errno, "waitpid");
  }
}

// Success means that the signal was sent, not that the process has ended. As with kill() itself, a
// negative pid addresses a process group and signal 0 only checks for existence.
ErrorOr<void> Kill(pid_t pid, int signal_number) {
  if (::kill(pid, signal_number) != 0) return Error::FromErrno(errno, "kill");
  return {};
}

ErrorOr<void> WaitForChildEnd(pid_t pid) {
  for (;;) {
    siginfo_t info;
    // WNOWAIT leaves the ended child as a zombie, so its pid cannot be reused and a later
    // WaitForChild still gets its status.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return Error::FromErrno(errno, "waitid");
  }
}

ErrorOr<int> OpenChildEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return Error::FromErrno(errno, "pidfd_open");
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
#else
  (void)pid;
  return Error::FromErrno(ENOSYS, "pidfd_open");
#endif
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Directories are ruled out first, because for them X_OK means permission to search. stat()
  // follows links, so a link to a program counts.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

ErrorOr<int> DuplicateAbove2(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error::FromErrno(errno, "fcntl F_DUPFD_CLOEXEC");
  return copy;
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A copy is returned because a later change of the environment may invalidate getenv()'s
  // pointer.
  return std::string(value);
}

ErrorOr<std::string> CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // ERANGE means that the buffer is too small. It doubles from 4096 bytes to at most 1 MiB, and
    // a failure at that size is returned.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return Error::FromErrno(errno, "getcwd");
    buffer.resize(buffer.size() * 2);
  }
}

ErrorOr<ChildLimits> DisableCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Error::FromErrno(errno, "prctl");
  // The limit must be read before it is lowered, and this should run only once: a second call
  // would record the soft limit of 0 as the one the program started with.
  ChildLimits start;
  if (::getrlimit(RLIMIT_CORE, &start.core) != 0) return Error::FromErrno(errno, "getrlimit");
  start.core_saved = true;
  struct rlimit none = {0, start.core.rlim_max};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return Error::FromErrno(errno, "setrlimit");
  return start;
}

ErrorOr<void> IgnoreSignal(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal_number, &action, nullptr) != 0) {
    return Error::FromErrno(errno, "sigaction " + std::to_string(signal_number));
  }
  return {};
}

void WriteStandardError(std::string_view line) {
  // Text and line end are joined first so that they go out through a single WriteAll call.
  std::string text(line);
  struct termios modes;
  // tcgetattr() fails when standard error is a file or pipe, which then gets a plain "\n". On a
  // terminal, both OPOST and ONLCR must be set for the driver to add the CR itself.
  const bool translated = ::tcgetattr(STDERR_FILENO, &modes) != 0 ||
                          ((modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR));
  text += translated ? "\n" : "\r\n";
  (void)WriteAll(STDERR_FILENO, text.data(), text.size());
}

bool WriteStandardOutput(std::string_view text) {
  return !WriteAll(STDOUT_FILENO, text.data(), text.size()).is_error();
}

bool StandardErrorIsTerminalOf(int fd) {
  if (fd < 0 || !::isatty(STDERR_FILENO) || !::isatty(fd)) return false;
  // By the real devices: the console is often /dev/tty.
  auto err = TerminalDevice(STDERR_FILENO);
  auto other = TerminalDevice(fd);
  // If either device cannot be determined, the answer is false, the same as for two different
  // terminals.
  return !err.is_error() && !other.is_error() && err.value() == other.value();
}

ErrorOr<void> SigAction(int signal_number, const struct sigaction& action,
                        struct sigaction* previous) {
  if (::sigaction(signal_number, &action, previous) != 0) {
    return Error::FromErrno(errno, "sigaction");
  }
  return {};
}

void YieldProcessor() {
  // sched_yield cannot fail on Linux; elsewhere a refusal changes nothing.
  (void)::sched_yield();
}

uintptr_t StackPosition() {
  // A frame of its own, one call below the caller's: a constant offset
  // that cancels out of every difference.  No look at /proc (glibc reads
  // /proc/self/maps for the main thread's stack bounds).
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

ErrorOr<std::optional<uint64_t>> AddressSpaceLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return Error::FromErrno(errno, "getrlimit RLIMIT_AS");
  // RLIM_INFINITY is turned into an empty value so that callers do not calculate with it as if it
  // were a real size.
  if (limit.rlim_cur == RLIM_INFINITY) return std::optional<uint64_t>{};
  return std::optional<uint64_t>{static_cast<uint64_t>(limit.rlim_cur)};
}

StopSignalsIgnored::StopSignalsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A constructor without an error result can only note which actions were replaced. saved_ keeps
  // the destructor from installing a previous_ entry that was never filled in.
  for (int i = 0; i < 3; ++i) saved_[i] = ::sigaction(kSignals[i], &ignore, &previous_[i]) == 0;
}

// Nested objects must end in reverse order, as scopes do: the inner one then restores "ignored"
// and the outer one the original action. A new action set for these signals in the meantime is
// overwritten here.
StopSignalsIgnored::~StopSignalsIgnored() {
  for (int i = 0; i < 3; ++i) {
    if (saved_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

ErrorOr<void> RestartMachine() {
  ::sync();
#if defined(__linux__)
  // reboot() does not write out buffered data itself, so the sync() has to come before it.
  if (::reboot(RB_AUTOBOOT) != 0) return Error::FromErrno(errno, "reboot");
  return {};
#else
  return Error::FromErrno(ENOSYS, "reboot");
#endif
}

}  // namespace korvash::sys
