/*
 * Starts child programs and follows them to their end. Spawn collects descriptor actions and
 * signal attributes in a SpawnSetup and returns the child's pid, which the other calls take.
 * WaitForChildEnd and the descriptor from OpenChildEndFd only tell that the child has ended;
 * WaitForChild or a TryWaitForChild that yields a status reaps it, after which the pid may name
 * another process and must not be used again.
 */
#include "platform/sys_spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace korvash::sys {

namespace {

// Releases the spawn attribute objects on every path.
class SpawnSetup {
 public:
  // Each result is kept apart, so that when one init fails the destructor still destroys the other
  // object and leaves the failed one alone.
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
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

}  // namespace

ErrorOr<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                     const std::array<int, 3>& stdio, bool new_session) {
  SpawnSetup setup;
  if (!setup.ok()) return Error::FromErrno(ENOMEM, "posix_spawn setup");

  // The sources are duplicated above 2 first, so that the dup2()s into 0..2
  // cannot overwrite a source that is still to come, and a source that is
  // already in its place loses FD_CLOEXEC like the others.
  std::array<int, 3> sources{-1, -1, -1};
  // Closes the parent's duplicates on every return, also when TRY leaves the loop halfway; entries
  // still at -1 are skipped.
  struct Closer {
    std::array<int, 3>& fds;
    ~Closer() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
  } closer{sources};
  for (int i = 0; i < 3; ++i) sources[i] = TRY(DuplicateAbove2(stdio[i]));
  for (int i = 0; i < 3; ++i) {
    // The posix_spawn functions return the error number and need not set errno, hence rc in the
    // Error. For stdio {1, 0, 2} the sources might be 5, 6 and 7, and the child runs 5 to 0, 6 to
    // 1, 7 to 2, which swaps the first two.
    int rc = posix_spawn_file_actions_adddup2(setup.actions(), sources[i], i);
    if (rc != 0) return Error::FromErrno(rc, "posix_spawn_file_actions_adddup2");
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Actions run in the order they were added: the sources are numbered 3 or above, so closing from
  // 3 must follow the dup2()s.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3); rc != 0) {
    return Error::FromErrno(rc, "posix_spawn_file_actions_addclosefrom_np");
  }
#endif

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    // The group attribute is left at its initial 0, which makes the child the leader of a new
    // process group.
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Blocked and ignored signals survive exec, so without this the child would inherit a SIGPIPE
  // that IgnoreSignal had set to SIG_IGN.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  if (int rc = posix_spawnattr_setflags(setup.attr(), flags); rc != 0) {
    return Error::FromErrno(rc, "posix_spawnattr_setflags");
  }
  posix_spawnattr_setsigmask(setup.attr(), &empty);
  posix_spawnattr_setsigdefault(setup.attr(), &defaults);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The entries point into argv's strings, which must stay unchanged until posix_spawn returns; a
  // null pointer ends the list, so two arguments take three entries.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), args.data(), environ);
  if (rc != 0) return Error::FromErrno(rc, "posix_spawn " + path);
  return pid;
}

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
    // The child still runs: nothing was reaped and the call can be repeated.
    if (r == 0) return std::optional<int>();
    if (errno != EINTR) return Error::FromErrno(errno, "waitpid");
  }
}

// The pid goes to kill() as it is, so 0 signals the caller's own process group and a value below
// -1 the group of that number.
ErrorOr<void> Kill(pid_t pid, int signal_number) {
  if (::kill(pid, signal_number) != 0) return Error::FromErrno(errno, "kill");
  return {};
}

ErrorOr<void> WaitForChildEnd(pid_t pid) {
  for (;;) {
    siginfo_t info;
    // WNOWAIT leaves the wait status in place, so the pid stays taken until a later waitpid()
    // collects it.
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
  // Directories can pass the X_OK test as well, so the file type is checked first; stat follows a
  // symbolic link to its target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

ErrorOr<int> DuplicateAbove2(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error::FromErrno(errno, "fcntl F_DUPFD_CLOEXEC");
  return copy;
}

}  // namespace korvash::sys
