// What the remote-session benchmarks share: the program started on a
// pseudo-terminal of its own (its console) with one end of a socket pair as
// descriptor 3, the caller's line, in a demo host whose sysop sits on node 1
// at 28800 bps.  Both sides are read through poll() with deadlines; what the
// console shows is read and dropped, so that the program never waits on it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_pty.h"

namespace korvash::bench {

struct RemoteChild {
  PtyChild child;
  int caller = -1;  // the caller's end of the line
};

inline testing::HostOptions RemoteHost() {
  testing::HostOptions options;
  options.node = 1;
  options.speed = 28800;
  return options;
}

// Starts the program for node 1 with KORVASH_LINE=`line_kind`:3.  Without
// `clock_file` the program reads the system clock, as in service (the
// benchmarks type neither TIME nor DATE, so the clock is never set); the
// clock file costs a few system calls at every reading of the clock.
// `extra` adds variables ("NAME=value") or changes them.  `line`, when given, is the
// connection to use: line[0] the caller's end, line[1] the program's (both
// close-on-exec); otherwise a socket pair.  `wrapper`, when given, is a
// command that runs the program (valgrind and its options, say).  `program`
// is the program to start: another build, for a benchmark that measures
// two by turns.
inline RemoteChild SpawnRemote(const testing::HostFixture& host, const std::string& line_kind,
                               bool clock_file = false, const std::vector<std::string>& extra = {},
                               const int* line = nullptr,
                               const std::vector<std::string>& wrapper = {},
                               const std::string& program = KORVASH_BINARY) {
  int pair[2];
  if (line != nullptr) {
    pair[0] = line[0];
    pair[1] = line[1];
  } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  std::vector<std::string> environment;
  // A variable of `extra` replaces the session's own.
  auto replaced = [&](const std::string& variable) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    for (const std::string& e : extra) {
      if (e.starts_with(name)) return true;
    }
    return false;
  };
  for (const std::string& variable : SessionEnvironment(host)) {
    if (replaced(variable)) continue;
    if (clock_file || !variable.starts_with("KORVASH_CLOCK_FILE=")) environment.push_back(variable);
  }
  environment.push_back("KORVASH_LINE=" + line_kind + ":3");
  environment.push_back("KORVASH_CONSOLE_CHARSET=cp437");
  environment.push_back("KORVASH_MACHINE=" + testing::WriteMachineFile(host));
  // A variable of `extra` takes the place of one of the same name.
  for (const std::string& variable : extra) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(environment, [&](const std::string& v) { return v.starts_with(name); });
    environment.push_back(variable);
  }

  std::vector<std::string> argv = wrapper;
  argv.push_back(program);
  argv.push_back("1");
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string directory = host.host_dir();

  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  RemoteChild remote;
  remote.child.pid = forkpty(&remote.child.master, nullptr, nullptr, &size);
  if (remote.child.pid < 0) throw std::runtime_error("forkpty failed");
  if (remote.child.pid == 0) {
    if (dup2(pair[1], 3) < 0) _exit(126);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  close(pair[1]);
  remote.caller = pair[0];
  return remote;
}

// Reads the caller's side into `seen` until it holds `wanted` (or, with an
// empty `wanted`, until the deadline), dropping what the console shows
// meanwhile.  False at the deadline or when the line closes.
inline bool CallerReadUntil(RemoteChild& remote, std::string& seen, std::string_view wanted,
                            Clock::time_point deadline) {
  for (;;) {
    if (!wanted.empty() && seen.find(wanted) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd fds[2] = {{remote.caller, POLLIN, 0}, {remote.child.master, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[8192];
    if (fds[1].revents != 0) {
      if (read(remote.child.master, buffer, sizeof buffer) < 0 && errno != EINTR &&
          errno != EAGAIN) {
        fds[1].fd = -1;
      }
    }
    if (fds[0].revents != 0) {
      ssize_t n = read(remote.caller, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buffer, static_cast<size_t>(n));
    }
  }
}

// Reads `fd` until `wanted` has come (empty: until the end), dropping what
// `console` (when >= 0) shows meanwhile; the bytes, or 0 at the deadline.
inline size_t DrainUntil(int fd, int console, std::string_view wanted, Clock::time_point deadline) {
  std::vector<char> buffer(1 << 16);
  std::string tail;
  size_t bytes = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {console, POLLIN, 0}};
    int ready = poll(fds, console >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
    if (ready <= 0) continue;
    if (console >= 0 && fds[1].revents != 0) {
      if (read(console, buffer.data(), buffer.size()) <= 0) fds[1].fd = -1;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) return wanted.empty() ? bytes : 0;
    bytes += static_cast<size_t>(n);
    if (wanted.empty()) continue;
    tail.append(buffer.data(), static_cast<size_t>(n));
    if (tail.find(wanted) != std::string::npos) return bytes;
    if (tail.size() > wanted.size()) tail.erase(0, tail.size() - wanted.size());
  }
}

// The caller enters the password; true at the command prompt.
inline bool EnterRemote(RemoteChild& remote, const testing::HostFixture& host, std::string& seen) {
  if (!CallerReadUntil(remote, seen,
                       "Korvash System Password: ", Clock::now() + std::chrono::seconds(10))) {
    return false;
  }
  WriteAll(remote.caller, host.password() + "\r");
  return CallerReadUntil(remote, seen, "Korvash:\\>", Clock::now() + std::chrono::seconds(10));
}

// The caller logs in and the prompt's output is left to settle; false (the
// program ended, the failure told on standard error under `name`) when the
// command prompt does not come.
inline bool ReachPrompt(RemoteChild& remote, const testing::HostFixture& host, const char* name) {
  std::string seen;
  if (!EnterRemote(remote, host, seen)) {
    std::fprintf(stderr, "%s: no command prompt for the caller\n", name);
    EndChild(remote.child, std::chrono::seconds(2));
    return false;
  }
  CallerReadUntil(remote, seen, "", Clock::now() + std::chrono::milliseconds(300));
  return true;
}

// The caller types EXIT; then the program is ended and reaped.
inline void EndRemote(RemoteChild& remote) {
  std::string seen;
  WriteAll(remote.caller,
           "\x18"
           "exit\r");
  CallerReadUntil(remote, seen, "Returning you to", Clock::now() + std::chrono::seconds(10));
  EndChild(remote.child, std::chrono::seconds(5));
  close(remote.caller);
  remote.caller = -1;
}

// For a program run under a wrapper that writes its figures at the end
// (valgrind, strace): the caller types EXIT, and the program is left to
// end by itself, its output drained meanwhile; false when it did not end
// within `slow` (it is then killed).
inline bool LeaveAndReap(RemoteChild& remote, std::chrono::seconds slow) {
  std::string seen;
  WriteAll(remote.caller, "exit\r");
  CallerReadUntil(remote, seen, "Returning you to", Clock::now() + slow);
  int status = 0;
  const auto deadline = Clock::now() + slow;
  bool ended = false;
  while (!(ended = waitpid(remote.child.pid, &status, WNOHANG) == remote.child.pid)) {
    if (Clock::now() >= deadline) break;
    seen.clear();
    CallerReadUntil(remote, seen, "", Clock::now() + std::chrono::milliseconds(50));
  }
  if (ended) {
    remote.child.pid = -1;
    close(remote.child.master);
    remote.child.master = -1;
  } else {
    EndChild(remote.child, std::chrono::seconds(5));
  }
  close(remote.caller);
  remote.caller = -1;
  return ended;
}

// The instructions that callgrind counted for the whole run, from its
// output file; 0 when there is none.
inline double CallgrindTotal(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("summary:") || line.starts_with("totals:")) {
      return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
  }
  return 0;
}

// `cat` on a socket pair: the reference, one byte out and the byte back.
struct Cat {
  RemoteChild pipe;
  pid_t pid = -1;
};

inline bool StartCat(Cat& cat) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  char program[] = "/bin/cat";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  int spawned = posix_spawn(&cat.pid, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (spawned != 0) {
    close(pair[0]);
    return false;
  }
  cat.pipe.caller = pair[0];
  cat.pipe.child.master = -1;
  return true;
}

inline void EndCat(Cat& cat) {
  close(cat.pipe.caller);
  int status = 0;
  waitpid(cat.pid, &status, 0);
}

}  // namespace korvash::bench
