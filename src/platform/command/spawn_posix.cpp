#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <thread>

#include "platform/command/spawn.h"
#include "platform/posix/files.h"
#include "platform/posix/processes.h"
#include "platform/posix/terminal.h"

namespace korvash {

namespace {

// Descriptors this run opened, closed when the run ends.
class OpenedFds {
 public:
  OpenedFds() = default;
  OpenedFds(const OpenedFds&) = delete;
  OpenedFds& operator=(const OpenedFds&) = delete;
  ~OpenedFds() { CloseAll(); }
  void CloseAll() {
    for (int fd : fds_) sys::Close(fd);
    fds_.clear();
  }
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

// A file for a child's stream: through the disk where there is one.
ErrorOr<int> OpenFile(Disk* files, const std::string& path, int flags) {
  if (files != nullptr) return files->OpenForChild(path, flags);
  return sys::Open(path, flags, 0666);
}

ErrorOr<int> OpenStream(const ChildStream& stream, OpenedFds& opened, Disk* files) {
  switch (stream.kind) {
    case ChildStream::Kind::kNull: {
      auto fd = sys::Open("/dev/null", O_RDWR);
      if (fd.is_error())
        return Error(fd.error().sys_errno(), DosError::kGeneral, fd.error().message());
      return opened.Keep(fd.value());
    }
    case ChildStream::Kind::kDescriptor:
      return stream.fd;
    case ChildStream::Kind::kReadFile: {
      auto fd = OpenFile(files, stream.path, O_RDONLY);
      if (fd.is_error()) {
        return Error(fd.error().sys_errno(), DosError::kFileNotFound, fd.error().message());
      }
      return opened.Keep(fd.value());
    }
    case ChildStream::Kind::kWriteFile:
    case ChildStream::Kind::kAppendFile: {
      int flags =
          O_WRONLY | O_CREAT | (stream.kind == ChildStream::Kind::kAppendFile ? O_APPEND : O_TRUNC);
      auto fd = OpenFile(files, stream.path, flags);
      if (fd.is_error()) {
        return Error(fd.error().sys_errno(), DosError::kAccessDenied, fd.error().message());
      }
      return opened.Keep(fd.value());
    }
  }
  return Error::Message("unknown stream kind");
}

constexpr int kStopGraceMs = 2000;

// Lets the watch run while the child does; a child the watch gives up on is
// asked to end, then made to.  The child leads a session of its own, so
// what it started goes with it.
void Watch(ChildWatch& watch, pid_t pid) {
  int end_fd = -1;
  std::array<int, 2> ended{-1, -1};
  std::thread waiter;
  if (auto pidfd = sys::OpenChildEndFd(pid); !pidfd.is_error()) {
    end_fd = pidfd.value();
  } else {
    // No pidfd here: a thread waits for the end (without reaping) and then
    // makes a pipe readable.
    auto pipe = sys::NonBlockingPipe();
    if (pipe.is_error()) return;  // only waiting is left
    ended = pipe.value();
    end_fd = ended[0];
    waiter = std::thread([pid, signal_fd = ended[1]] {
      (void)sys::WaitForChildEnd(pid);
      char byte = 1;
      (void)sys::WriteAll(signal_fd, &byte, 1);
    });
  }
  if (!watch.WhileRunning(end_fd)) {
    for (int signal_number : {SIGTERM, SIGKILL}) {
      (void)sys::Kill(-pid, signal_number);
      (void)sys::Kill(pid, signal_number);
      std::vector<struct pollfd> fds{{end_fd, POLLIN, 0}};
      auto ready = sys::Poll(fds, kStopGraceMs);
      if (!ready.is_error() && fds[0].revents != 0) break;
    }
  }
  if (waiter.joinable()) {
    waiter.join();
    sys::Close(ended[1]);
  }
  sys::Close(end_fd);
}

class PosixSpawner final : public Spawner {
 public:
  PosixSpawner(sys::ChildLimits limits, Disk* files) : limits_(limits), files_(files) {}
  std::optional<std::string> Find(const std::string& name,
                                  const std::string& search_path) override {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
      if (sys::IsExecutableFile(name)) return name;
      return std::nullopt;
    }
    size_t start = 0;
    for (;;) {
      size_t colon = search_path.find(':', start);
      std::string dir =
          search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (sys::IsExecutableFile(candidate)) return candidate;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return std::nullopt;
  }

  ErrorOr<int> Run(const SpawnRequest& request) override {
    OpenedFds opened;
    // The input first: a missing input file is reported before an output
    // file is created or truncated.
    std::array<int, 3> stdio{};
    stdio[0] = TRY(OpenStream(request.in, opened, files_));
    stdio[1] = TRY(OpenStream(request.out, opened, files_));
    stdio[2] = TRY(OpenStream(request.err, opened, files_));

    auto pid = sys::Spawn(request.program, request.argv, stdio, /*new_session=*/true, &limits_);
    if (pid.is_error()) {
      return Error(pid.error().sys_errno(), DosError::kGeneral, pid.error().message());
    }
    // The child holds its own copies now.
    opened.CloseAll();
    if (request.watch != nullptr) Watch(*request.watch, pid.value());
    return ExitStatus(TRY(sys::WaitForChild(pid.value())));
  }

  ErrorOr<int> RunOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                             int terminal_fd) override {
    // The child's stop signals are its own again (Spawn gives it the
    // default actions); here they are ignored until it has ended.
    sys::StopSignalsIgnored stops_ignored;
    auto pid = sys::Spawn(program, argv, {terminal_fd, terminal_fd, terminal_fd},
                          /*new_session=*/false, &limits_);
    if (pid.is_error()) {
      return Error(pid.error().sys_errno(), DosError::kGeneral, pid.error().message());
    }
    auto status = sys::WaitForChild(pid.value());
    // A shell with job control moves itself into a group of its own and
    // makes that the foreground; one that ended without giving it back
    // would leave this process in the background, stopped at its next read.
    (void)sys::TakeTerminalForeground(terminal_fd);
    if (status.is_error()) return status.release_error();
    return ExitStatus(status.value());
  }

 private:
  sys::ChildLimits limits_;
  Disk* files_;

  static int ExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
  }
};

}  // namespace

std::unique_ptr<Spawner> MakePosixSpawner(sys::ChildLimits limits, Disk* files) {
  return std::make_unique<PosixSpawner>(limits, files);
}

}  // namespace korvash
