// What the benchmarks share: a program started under a pseudo-terminal of
// its own (its console), in the demo host's folder with the environment the
// end-to-end tests give it, read through poll() with deadlines, and the CPU
// time the kernel has charged to it.
#pragma once

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/host_fixture.h"

namespace korvash::bench {

using Clock = std::chrono::steady_clock;

struct PtyChild {
  pid_t pid = -1;
  int master = -1;
};

// The variables of a local session on `host`, as the end-to-end runs have
// them: nothing of the machine is touched (own clock file, a harmless
// reboot command and shell).
inline std::vector<std::string> SessionEnvironment(const testing::HostFixture& host) {
  return {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + host.home_dir(),
      "TERM=xterm",
      "LANG=C.UTF-8",
      "KORVASH_CONSOLE=tty",
      "KORVASH_DRIVES=" + host.drives(),
      "KORVASH_CLOCK_FILE=" + host.clock_file(),
      "KORVASH_REBOOT=" + host.reboot_command(),
      "SHELL=" + host.shell_program(),
  };
}

// Starts argv[0] (an absolute path) with `argv` in `directory` on a new
// pseudo-terminal, which becomes its controlling terminal.
inline PtyChild SpawnOnPty(const std::vector<std::string>& argv, const std::string& directory,
                           const std::vector<std::string>& environment) {
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  PtyChild child;
  child.pid = forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid < 0) throw std::runtime_error("forkpty failed");
  if (child.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  return child;
}

// Reads what arrives into `seen` until it holds `wanted`, or until the
// deadline.  Returns false at the deadline and at the end of the output
// (the pty reports EIO once the child has gone).
inline bool ReadUntil(int fd, std::string& seen, std::string_view wanted,
                      Clock::time_point deadline) {
  for (;;) {
    if (!wanted.empty() && seen.find(wanted) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
}

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot type on the pseudo-terminal");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// User plus system CPU seconds charged to a live process so far.
inline std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the name: state (field 3) ... utime (14), stime (15).
  std::vector<std::string> fields;
  size_t pos = paren + 2;
  while (pos < stat.size() && fields.size() < 13) {
    size_t end = stat.find(' ', pos);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(pos, end - pos));
    pos = end + 1;
  }
  if (fields.size() < 13) return std::nullopt;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// Ends the child (SIGTERM, then SIGKILL after `grace`), reaps it and closes
// its terminal.  Returns its wait status.
inline int EndChild(PtyChild& child, std::chrono::milliseconds grace) {
  int status = 0;
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    auto deadline = Clock::now() + grace;
    std::string ignored;
    for (;;) {
      pid_t done = waitpid(child.pid, &status, WNOHANG);
      if (done == child.pid) break;
      if (Clock::now() >= deadline) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        break;
      }
      // Drain its output while it ends, so that it never blocks on a full
      // terminal; this also waits up to 20 ms.
      ReadUntil(child.master, ignored, "", Clock::now() + std::chrono::milliseconds(20));
    }
    child.pid = -1;
  }
  if (child.master >= 0) close(child.master);
  child.master = -1;
  return status;
}

// The text after "--name" in argv, or nullptr.
inline const char* TextOption(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return nullptr;
}

// The value after "--name" in argv, or the fallback.
inline long Option(int argc, char** argv, std::string_view name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace korvash::bench
