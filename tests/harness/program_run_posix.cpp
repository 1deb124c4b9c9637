/*
 * Starts a program on a pseudo-terminal with a socket as descriptor 3, collects what it sends on
 * both, and matches that against what a test expects. The constructor prepares arguments and
 * environment, forks, and leaves the parent with two non-blocking descriptors. Expect, Send and
 * WaitExit loop against a deadline and wait in Pump, which polls, has ReadAvailable append to the
 * transcripts, and calls Reap once the child has ended. Reap sets exit_status_; from then on pid_
 * must not be signalled or waited for again, which the destructor checks.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness/program_run.h"
#include "platform/posix/files.h"

namespace korvash::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait of Left() milliseconds reaches the deadline.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // Past the deadline the difference is negative, and poll() takes a negative timeout as "wait for
  // ever".
  return std::max(left, std::chrono::milliseconds(0));
}

// The escaped bytes, broken into lines after each LF so that a screen dump
// reads as a screen.
std::string Dump(std::string_view bytes) {
  std::string out = "  ";
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // A last line without LF runs to the final byte: "ab\ncd" gives the pieces 0 to 2 and 3 to 4,
    // and start ends at 5, the size.
    if (end == std::string_view::npos) end = bytes.size() - 1;
    out += EscapeBytes(bytes.substr(start, end - start + 1));
    start = end + 1;
    if (start < bytes.size()) out += "\n  ";
  }
  return out;
}

// Gives a descriptor that polls readable when the process ends, or -1 where the kernel or its
// headers lack the call; Pump then looks at short intervals instead.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Whether the child has ended, without reaping it (its pid, and so its
// process group's id, stay taken until the wait that reaps it).
bool HasEnded(pid_t pid) {
  siginfo_t info;
  // With WNOHANG, waitid() also returns 0 when the child still runs; si_pid is then 0, so the
  // comparison with pid tells the two cases apart.
  std::memset(&info, 0, sizeof info);
  for (;;) {
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // no such child: nothing to wait for
  }
}

}  // namespace

std::string WithoutEscapes(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Steps over the '[' as well, since it lies between '@' and '~' and would pass for the final
      // byte. In ESC [ 7 m the scan stops on 'm' and the loop's ++i passes it. A sequence cut off
      // by the end of the text is dropped.
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up fall to the hex form as two digits, 0xFF as \xFF, and not
  // as negative numbers.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0x1b:
        out += "\\e";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  return out;
}

ProgramRun::ProgramRun(const HostFixture& host, RunOptions options) {
  std::map<std::string, std::string> env;
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = host.home_dir();
  env["TERM"] = options.term;
  env["LANG"] = options.lang;
  for (const char* name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  env["KORVASH_DRIVES"] = host.drives();
  env["KORVASH_CLOCK_FILE"] = host.clock_file();
  env["KORVASH_REBOOT"] = options.reboot_command.value_or(host.reboot_command());
  env["SHELL"] = options.shell.value_or(host.shell_program());
  if (options.console) env["KORVASH_CONSOLE"] = *options.console;
  if (options.charset) env["KORVASH_CONSOLE_CHARSET"] = *options.charset;
  if (options.line == LineKind::kRaw) env["KORVASH_LINE"] = "fd:3";
  if (options.line == LineKind::kTelnet) env["KORVASH_LINE"] = "telnet-fd:3";
  // Applied last, so that a test's own values replace the ones set above.
  for (const auto& [name, value] : options.env) env[name] = value;

  // When a test names its own program, options.args is not used: the arguments come with
  // options.program.
  std::vector<std::string> argv = options.program;
  if (argv.empty()) {
    argv.push_back(KORVASH_BINARY);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
  }
  std::vector<std::string> env_lines;
  for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);

  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe there.
  std::vector<char*> child_argv;
  // The pointers lead into the strings of argv and env_lines, so neither vector may change between
  // here and the execve().
  for (auto& arg : argv) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  std::vector<char*> child_env;
  for (auto& line : env_lines) child_env.push_back(line.data());
  child_env.push_back(nullptr);
  const std::string directory = host.host_dir();
  const std::string program = argv.front();
  const bool limit_open_files = options.open_files.has_value();
  const rlim_t open_files = options.open_files.value_or(0);

  int line[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  // In the child the terminal is put on 0, 1 and 2, which would overwrite a socket end that had
  // one of these numbers.
  if (line[1] < 3) {
    ::close(line[0]);
    ::close(line[1]);
    throw std::runtime_error("standard descriptors of the test are not open");
  }
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = options.rows;
  size.ws_col = options.columns;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    // Kept because the close() calls may change errno before the message is made.
    int saved = errno;
    ::close(line[0]);
    ::close(line[1]);
    throw std::runtime_error(std::string("forkpty: ") + std::strerror(saved));
  }
  if (pid == 0) {
    // The child: the pseudo-terminal is already its 0, 1 and 2 and its
    // controlling terminal.
    if (line[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(line[1], 3);
    }
    // Leaves the program with 0 to 3 only, whatever the test process had open. Where close_range()
    // fails, the loop goes through 4 to 1023 instead.
    if (::close_range(4, ~0U, 0) != 0) {
      for (int fd = 4; fd < 1024; ++fd) ::close(fd);
    }
    if (::chdir(directory.c_str()) != 0) {
      const char message[] = "harness: cannot enter the host folder\n";
      (void)!::write(2, message, sizeof message - 1);
      // _exit, not exit: the child must not run the test's exit handlers or flush its copy of the
      // test's buffered output. The message above goes to the terminal, so it shows up in the
      // console's transcript.
      _exit(126);
    }
    // Comes after descriptor 3 is in place, because dup2() refuses a target number at or above the
    // soft limit.
    if (limit_open_files) {
      const struct rlimit limit = {open_files, open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        const char message[] = "harness: cannot set the limit of open files\n";
        (void)!::write(2, message, sizeof message - 1);
        _exit(126);
      }
    }
    ::execve(program.c_str(), child_argv.data(), child_env.data());
    const char message[] = "harness: cannot execute the program\n";
    (void)!::write(2, message, sizeof message - 1);
    _exit(127);
  }

  // From here on only the parent runs. It gives up line[1], since a copy held here would keep the
  // caller's side from ever reaching end of file.
  pid_ = pid;
  ::close(line[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  sides_[0].fd = master;
  sides_[1].fd = line[0];
  // ReadAvailable reads until there is nothing left, which on a blocking descriptor would hang the
  // test.
  for (Channel& channel : sides_) {
    channel.open = true;
    (void)sys::SetNonBlocking(channel.fd, true);
  }
  pidfd_ = OpenPidFd(pid_);
}

void ProgramRun::ResizeConsole(unsigned short rows, unsigned short columns) {
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = rows;
  size.ws_col = columns;
  ASSERT_EQ(::ioctl(sides_[0].fd, TIOCSWINSZ, &size), 0) << std::strerror(errno);
}

ProgramRun::~ProgramRun() {
  // Once Reap has run, the pid is free and may belong to another process, so nothing is signalled
  // then.
  if (!exit_status_) {
    // The leader's pid (alive or a zombie) still names its group here.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (Channel& channel : sides_) {
    if (channel.fd >= 0) ::close(channel.fd);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ProgramRun::Reap() {
  if (exit_status_) return;
  // Whatever the program left running in its process group goes with it;
  // the unreaped leader keeps the group's id from being reused meanwhile.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A program killed by SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // What the program wrote before it ended is still in the buffers.
  for (Channel& channel : sides_) ReadAvailable(channel);
}

// Empties the descriptor into the transcript. At the end of the stream only `open` changes; the
// descriptor itself stays until HangUpCaller or the destructor closes it.
void ProgramRun::ReadAvailable(Channel& channel) {
  while (channel.open) {
    char buffer[4096];
    ssize_t n = ::read(channel.fd, buffer, sizeof buffer);
    if (n > 0) {
      channel.transcript.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file, or EIO from a pseudo-terminal that nobody holds any more.
    channel.open = false;
  }
}

// Does one round of waiting and may return well before the timeout, so callers loop and check
// their own condition and deadline again.
void ProgramRun::Pump(std::chrono::milliseconds timeout, int write_fd) {
  std::vector<struct pollfd> fds;
  for (Channel& channel : sides_) {
    if (channel.open) fds.push_back({channel.fd, POLLIN, 0});
  }
  const bool running = !exit_status_;
  if (running && pidfd_ >= 0) fds.push_back({pidfd_, POLLIN, 0});
  // This may be a descriptor already listed for reading. Both entries then lead to ReadAvailable,
  // which returns at once when there is nothing to read.
  if (write_fd >= 0) fds.push_back({write_fd, POLLOUT, 0});
  int ms = static_cast<int>(timeout.count());
  // Without a pidfd the end of the program is looked for between waits.
  if (running && pidfd_ < 0) ms = std::min(ms, 20);
  if (fds.empty()) {
    // Both sides closed and no pidfd: wait a slice before looking again.
    if (running) ::poll(nullptr, 0, ms);
    if (running && HasEnded(pid_)) Reap();
    return;
  }
  auto ready = sys::Poll(fds, ms);
  if (ready.is_error()) throw std::runtime_error(ready.error().message());
  for (Channel& channel : sides_) {
    for (const auto& f : fds) {
      if (f.fd == channel.fd && f.revents != 0 && channel.open) ReadAvailable(channel);
    }
  }
  if (running && HasEnded(pid_)) Reap();
}

void ProgramRun::Send(Side side, std::string_view bytes) {
  Channel& channel = sides_[Index(side)];
  // One deadline for the whole text, not for each piece that gets through.
  const auto deadline = Clock::now() + kDefaultWait;
  while (!bytes.empty()) {
    if (channel.fd < 0 || (!channel.open && side == Side::kCaller)) {
      ADD_FAILURE() << "cannot send to the " << Name(side) << ": it is closed; the program "
                    << Status();
      return;
    }
    // MSG_NOSIGNAL turns a write to a closed socket into an EPIPE error; a SIGPIPE would end the
    // test process.
    ssize_t n = side == Side::kCaller ? ::send(channel.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                      : ::write(channel.fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Left(deadline).count() == 0) {
        ADD_FAILURE() << "the " << Name(side) << " took no input for " << kDefaultWait.count()
                      << " ms; the program " << Status();
        return;
      }
      // Waiting here also reads both sides: a program stuck on its own full output would otherwise
      // never get round to taking this input.
      Pump(Left(deadline), channel.fd);
      continue;
    }
    ADD_FAILURE() << "cannot send to the " << Name(side) << ": " << std::strerror(errno)
                  << "; the program " << Status();
    return;
  }
}

void ProgramRun::HangUpCaller() {
  Channel& caller = sides_[Index(Side::kCaller)];
  if (caller.fd < 0) return;
  // Takes in what has already arrived, which the close would lose, so later Expect calls can still
  // match it.
  ReadAvailable(caller);
  ::shutdown(caller.fd, SHUT_RDWR);
  ::close(caller.fd);
  caller.fd = -1;
  caller.open = false;
}

::testing::AssertionResult ProgramRun::Expect(Side side, std::string_view bytes,
                                              std::chrono::milliseconds timeout) {
  Channel& channel = sides_[Index(side)];
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The search comes before the checks for closing and time, so bytes already received match
    // even with a zero timeout or a closed side. It starts again from the last match each round,
    // which finds text split over two reads.
    size_t at = channel.transcript.find(bytes, channel.matched);
    if (at != std::string::npos) {
      // Everything up to the end of the match is used up, skipped bytes included: a 2-byte text
      // found at 10 moves the mark to 12. A failed wait leaves the mark alone.
      channel.matched = at + bytes.size();
      return ::testing::AssertionSuccess();
    }
    std::string why;
    if (!channel.open) {
      why = "the " + std::string(Name(side)) + " was closed";
    } else if (Left(deadline).count() == 0) {
      why = "not seen within " + std::to_string(timeout.count()) + " ms";
    }
    if (!why.empty()) {
      std::string rest = unmatched(side);
      return ::testing::AssertionFailure()
             << "expected on the " << Name(side) << ": \"" << EscapeBytes(bytes) << "\"\n"
             << why << "; the program " << Status() << "\n"
             << "received after the last match (" << rest.size() << " bytes):\n"
             << Dump(rest);
    }
    Pump(Left(deadline));
  }
}

std::optional<int> ProgramRun::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exit_status_) {
    auto left = Left(deadline);
    if (left.count() == 0) break;
    // Pump keeps reading both sides, so a program with much left to write can finish and end.
    Pump(left);
  }
  return exit_status_;
}

std::string ProgramRun::unmatched(Side side) const {
  const Channel& channel = sides_[Index(side)];
  // The mark never passes the end of the transcript, so substr() cannot throw; with all matched it
  // gives an empty string.
  return channel.transcript.substr(channel.matched);
}

std::string ProgramRun::Status() const {
  if (exit_status_) return "ended with status " + std::to_string(*exit_status_);
  return "is still running (pid " + std::to_string(pid_) + ")";
}

}  // namespace korvash::testing
