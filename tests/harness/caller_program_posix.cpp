// A transfer program at the caller's end of a ProgramRun's line.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/program_run.h"

namespace korvash::testing {

namespace {

using Clock = std::chrono::steady_clock;

pid_t StartProgram(const CallerProgram& program, int stdio) {
  // The argument strings and pointers are built before fork(), which leaves the child little more
  // than system calls to make before exec. execvp wants writable strings, hence the copy, and a
  // null pointer at the end.
  std::vector<std::string> argv = program.argv;
  std::vector<char*> child_argv;
  for (auto& arg : argv) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  const std::string directory = program.directory;
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(stdio, 0);
    ::dup2(stdio, 1);
    // Error output is discarded, so it goes neither to the line nor into the test's own output.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    // Where close_range is not available, the loop closes the descriptors below 1024 one by one.
    // Descriptors 0 to 2 are already in place and stay open.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(directory.c_str()) != 0) _exit(126);
    ::execvp(child_argv[0], child_argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process. As in a shell,
    // 127 means the program could not be run, and 126 above means its directory could not be
    // entered.
    _exit(127);
  }
  return pid;
}

int StatusOf(int status) {
  // Follows the shell's convention: a program killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The telnet client's side: the server's stream with its commands taken
// out (IAC IAC is one 255).  `state` carries an IAC or a command across
// reads: 0 data, 1 after IAC, 2 after a negotiation command.
void TelnetDecode(const char* in, size_t n, std::string& out, int& state) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    if (state == 2) {
      state = 0;
    } else if (state == 1) {
      if (b == 0xFF) {
        out += '\xff';
        state = 0;
      } else {
        // 251 to 254 (WILL, WONT, DO, DONT) are followed by an option byte, which state 2
        // swallows. The bytes 255, 251, 1, 65 take the state through 1, 2 and 0, and only "A"
        // comes out.
        state = (b >= 251 && b <= 254) ? 2 : 0;
      }
    } else if (b == 0xFF) {
      state = 1;
    } else {
      out += static_cast<char>(b);
    }
  }
}

// Writes all of `bytes` to a non-blocking descriptor, waiting in poll().
bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    // Any other failure means that the rest cannot be delivered.
    return false;
  }
  return true;
}

}  // namespace

// Runs the program to its end or the timeout and returns its status. With kDirect it holds the
// line itself; otherwise the loop below relays between the line and a socket pair, and with
// kTelnetRelay also removes and adds the telnet escaping.
int ProgramRun::RunCallerProgram(const CallerProgram& program) {
  Channel& caller = sides_[Index(Side::kCaller)];
  Channel& console = sides_[Index(Side::kConsole)];
  if (caller.fd < 0) throw std::runtime_error("the caller has hung up");
  // Takes in what the line already holds, so that the program does not get it as its first input.
  ReadAvailable(caller);
  const bool direct = program.via == CallerProgram::Via::kDirect;
  const bool telnet = program.via == CallerProgram::Via::kTelnetRelay;

  int ends[2] = {-1, -1};  // the relay's pair: [0] the test's, [1] the program's
  pid_t pid;
  if (direct) {
    // The program reads and writes the socket itself, blocking.
    ::fcntl(caller.fd, F_SETFL, ::fcntl(caller.fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode belongs to the open socket and not to one descriptor, so the child shares
    // the change made above, and it has to be undone when the program is done.
    pid = StartProgram(program, caller.fd);
  } else {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    // The child's copies on 0 and 1 survive exec although the pair is close-on-exec, because dup2
    // clears that flag.
    pid = StartProgram(program, ends[1]);
    ::close(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  }
  // This descriptor becomes readable when the program ends, which wakes the poll at once. If the
  // call fails, poll ignores the -1, and the 200 ms limit and waitpid still notice the end.
  int program_end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  const auto deadline = Clock::now() + program.timeout;
  size_t from_server = 0;
  int telnet_state = 0;
  bool acted = false;
  bool ended = false;
  int status = 0;
  std::string to_program, to_server;
  char buffer[16384];
  while (!ended && Clock::now() < deadline) {
    std::vector<struct pollfd> fds{{program_end, POLLIN, 0}};
    if (console.open) fds.push_back({console.fd, POLLIN, 0});
    if (!direct && caller.fd >= 0) {
      // POLLOUT is asked for only while bytes are queued; an idle socket is nearly always writable
      // and would keep the loop spinning.
      fds.push_back({caller.fd, static_cast<short>(POLLIN | (to_server.empty() ? 0 : POLLOUT)), 0});
      if (ends[0] >= 0) {
        fds.push_back(
            {ends[0], static_cast<short>(POLLIN | (to_program.empty() ? 0 : POLLOUT)), 0});
      }
    }
    ::poll(fds.data(), fds.size(), 200);
    // The console is read throughout, so its output does not pile up during a transfer.
    if (console.open) ReadAvailable(console);
    if (!direct && caller.fd >= 0) {
      ssize_t n = ::recv(caller.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        // Counted before decoding, so act_after is measured in bytes on the line, telnet commands
        // included.
        from_server += static_cast<size_t>(n);
        if (telnet) {
          TelnetDecode(buffer, static_cast<size_t>(n), to_program, telnet_state);
        } else {
          to_program.append(buffer, static_cast<size_t>(n));
        }
      }
      if (ends[0] >= 0) {
        n = ::recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT);
        for (ssize_t i = 0; i < n; ++i) {
          to_server += buffer[i];
          // A 255 in the program's data is doubled, or the server would take it for the start of a
          // command.
          if (telnet && buffer[i] == '\xff') to_server += '\xff';
        }
        if (!to_program.empty()) {
          ssize_t sent =
              ::send(ends[0], to_program.data(), to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          // A send may take only part of the queue; the rest stays for the next pass.
          if (sent > 0) to_program.erase(0, static_cast<size_t>(sent));
        }
      }
      if (!to_server.empty()) {
        ssize_t sent =
            ::send(caller.fd, to_server.data(), to_server.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) to_server.erase(0, static_cast<size_t>(sent));
      }
      // Acts once at most, and only when relaying, since bytes are not counted when the program
      // holds the line. The program is killed first so that it cannot answer what follows.
      if (!acted && program.act != CallerProgram::Act::kNone && from_server >= program.act_after) {
        acted = true;
        ::kill(pid, SIGKILL);
        if (program.act == CallerProgram::Act::kHangUp) {
          HangUpCaller();
        } else if (program.act == CallerProgram::Act::kStopReading) {
          // The line stays connected, and nothing reads it from now on.
          caller.open = false;
          ::waitpid(pid, &status, 0);
          // The program has been reaped here, so the loop is left before the waitpid at its foot
          // and the clean-up below skips its own.
          ended = true;
          break;
        } else {
          // Output still queued is dropped, so the ten 0x18 bytes are the next thing this end
          // sends.
          to_server.clear();
          WriteWhole(caller.fd, std::string(10, '\x18'));
        }
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  // After a timeout the program is killed and then waited for, so no process is left behind and
  // status is filled in for the return.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(program_end);
  if (ends[0] >= 0) ::close(ends[0]);
  // Restores the non-blocking mode that a direct run switched off. The descriptor is tested again
  // because the caller may have hung up in the meantime.
  if (caller.fd >= 0) ::fcntl(caller.fd, F_SETFL, ::fcntl(caller.fd, F_GETFL) | O_NONBLOCK);
  // A timeout fails the test but does not stop it; the status is still returned.
  if (!ended) ADD_FAILURE() << program.argv.front() << " did not end in time";
  return StatusOf(status);
}

}  // namespace korvash::testing
