// Wake-ups of an idle node: sessions waiting at the command prompt, local
// and remote (a raw caller on a socket pair, a telnet caller), each with the
// system clock and with a clock file, all at once over one window; the
// wake-ups are the voluntary context switches of all the program's threads
// (/proc/PID/task/*/status), beside `sleep` measured the same way over the
// same window.  CPU time over the window is shown too.  The figure to reach:
// at most one wake-up a minute, and CPU time below what the kernel counts
// (its tick).  The remote callers' idle limit is set beyond the window.
//
//   wakeup_bench [--seconds N] [--runs N]     (defaults 600 and 1)
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

// Voluntary context switches of every thread of a live process so far.
std::optional<long> WakeUps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  long total = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
    }
  }
  closedir(dir);
  return total;
}

struct Case {
  const char* name;
  const char* line;  // nullptr: local
  bool clock_file;
};

struct Running {
  std::unique_ptr<testing::HostFixture> host;
  RemoteChild remote;  // remote.child is the program, local or remote
  long wake_start = 0, wake_end = 0;
  double cpu_start = 0, cpu_end = 0;
  bool ok = false;
};

bool Start(const Case& c, Running& r) {
  if (c.line == nullptr) {
    r.host = std::make_unique<testing::HostFixture>();
    std::vector<std::string> environment;
    for (const std::string& v : SessionEnvironment(*r.host)) {
      if (c.clock_file || !v.starts_with("KORVASH_CLOCK_FILE=")) environment.push_back(v);
    }
    r.remote.child = SpawnOnPty({KORVASH_BINARY, "0"}, r.host->host_dir(), environment);
    std::string seen;
    if (!ReadUntil(r.remote.child.master, seen,
                   "Korvash System Password: ", Clock::now() + std::chrono::seconds(10))) {
      return false;
    }
    WriteAll(r.remote.child.master, r.host->password() + "\r");
    return ReadUntil(r.remote.child.master, seen, "Korvash:\\>",
                     Clock::now() + std::chrono::seconds(10));
  }
  r.host = std::make_unique<testing::HostFixture>(RemoteHost());
  // The idle limit beyond the window: the caller stays at the prompt.
  r.host->SetRecord("MAIN.CFG", 1, {"IdleLimit=86400"});
  r.remote = SpawnRemote(*r.host, c.line, c.clock_file);
  std::string seen;
  return EnterRemote(r.remote, *r.host, seen);
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = Option(argc, argv, "--seconds", 600);
  const long runs = Option(argc, argv, "--runs", 1);
  if (seconds <= 0 || runs <= 0) {
    std::fprintf(stderr, "wakeup_bench: --seconds and --runs want positive numbers\n");
    return 2;
  }
  const Case cases[] = {
      {"local, system clock", nullptr, false},      {"local, clock file", nullptr, true},
      {"remote raw, system clock", "fd", false},    {"remote raw, clock file", "fd", true},
      {"telnet, system clock", "telnet-fd", false}, {"telnet, clock file", "telnet-fd", true},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  std::vector<std::vector<double>> per_minute(kCases + 1), cpu(kCases + 1);
  for (long run = 0; run < runs; ++run) {
    std::vector<Running> running(kCases);
    for (size_t i = 0; i < kCases; ++i) {
      if (!Start(cases[i], running[i])) {
        std::fprintf(stderr, "wakeup_bench: %s: no command prompt\n", cases[i].name);
        return 1;
      }
    }
    testing::HostFixture sleep_host;
    PtyChild sleeper = SpawnOnPty({"/bin/sleep", std::to_string(seconds + 5)},
                                  sleep_host.host_dir(), SessionEnvironment(sleep_host));
    // Settled: the prompts drawn, sleep in its sleep.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (Running& r : running) {
      r.wake_start = WakeUps(r.remote.child.pid).value_or(-1);
      r.cpu_start = CpuSeconds(r.remote.child.pid).value_or(-1);
    }
    const long sleep_wake_start = WakeUps(sleeper.pid).value_or(-1);
    const double sleep_cpu_start = CpuSeconds(sleeper.pid).value_or(-1);
    const auto window_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double minutes = std::chrono::duration<double>(Clock::now() - window_start).count() / 60;
    for (size_t i = 0; i < kCases; ++i) {
      Running& r = running[i];
      r.wake_end = WakeUps(r.remote.child.pid).value_or(-1);
      r.cpu_end = CpuSeconds(r.remote.child.pid).value_or(-1);
      per_minute[i].push_back(static_cast<double>(r.wake_end - r.wake_start) / minutes);
      cpu[i].push_back(r.cpu_end - r.cpu_start);
    }
    per_minute[kCases].push_back(
        static_cast<double>(WakeUps(sleeper.pid).value_or(-1) - sleep_wake_start) / minutes);
    cpu[kCases].push_back(CpuSeconds(sleeper.pid).value_or(-1) - sleep_cpu_start);
    for (size_t i = 0; i < kCases; ++i) {
      Running& r = running[i];
      if (cases[i].line == nullptr) {
        WriteAll(r.remote.child.master, "exit\r");
        EndChild(r.remote.child, std::chrono::seconds(5));
      } else {
        EndRemote(r.remote);
      }
    }
    EndChild(sleeper, std::chrono::seconds(1));
  }
  std::printf(
      "idle at the prompt for %ld s, %ld runs: wake-ups a minute and CPU seconds, "
      "min / median / max\n",
      seconds, runs);
  bool met = true;
  for (size_t i = 0; i <= kCases; ++i) {
    const Spread w = SpreadOf(per_minute[i]), c = SpreadOf(cpu[i]);
    std::printf("%-26s %6.2f / %6.2f / %6.2f a minute   %6.3f / %6.3f / %6.3f s CPU\n",
                i < kCases ? cases[i].name : "sleep (reference)", w.min, w.median, w.max, c.min,
                c.median, c.max);
    if (i < kCases) met = met && w.max <= 1.0;
  }
  std::printf("resolution                 %.3f s CPU (one clock tick)\n",
              1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("target                     at most one wake-up a minute: %s\n",
              met ? "met" : "NOT met");
  return 0;
}
