// Idle cost: a local session waiting at the command prompt, its CPU time
// over the waiting window as a share of one core, beside `sleep` measured the
// same way over the same window in the same run.  The figure to reach is
// under 0.5 % of a core.
//
//   idle_bench [--seconds N]     (default 30)
#include <cstdio>
#include <string>
#include <thread>

#include "bench_pty.h"

using namespace korvash;
using namespace korvash::bench;

int main(int argc, char** argv) {
  const long seconds = Option(argc, argv, "--seconds", 30);
  if (seconds <= 0) {
    std::fprintf(stderr, "idle_bench: --seconds wants a positive number\n");
    return 2;
  }
  testing::HostFixture host;

  PtyChild korvash = SpawnOnPty({KORVASH_BINARY, "0"}, host.host_dir(), SessionEnvironment(host));
  std::string seen;
  if (!ReadUntil(korvash.master, seen,
                 "Korvash System Password: ", Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "idle_bench: no password prompt\n");
    EndChild(korvash, std::chrono::seconds(2));
    return 1;
  }
  WriteAll(korvash.master, host.password() + "\r");
  if (!ReadUntil(korvash.master, seen, "Korvash:\\>", Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "idle_bench: no command prompt\n");
    EndChild(korvash, std::chrono::seconds(2));
    return 1;
  }

  PtyChild sleeper = SpawnOnPty({"/bin/sleep", std::to_string(seconds + 5)}, host.host_dir(),
                                SessionEnvironment(host));
  // Both are settled: the session at its prompt, sleep in its sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto korvash_start = CpuSeconds(korvash.pid);
  auto sleeper_start = CpuSeconds(sleeper.pid);
  const auto window_start = Clock::now();
  // Whatever the session writes meanwhile (its status line, say) is read.
  std::string during;
  ReadUntil(korvash.master, during, "", window_start + std::chrono::seconds(seconds));
  auto korvash_end = CpuSeconds(korvash.pid);
  auto sleeper_end = CpuSeconds(sleeper.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - window_start).count();
  const size_t idle_output = during.size();

  WriteAll(korvash.master, "exit\r");
  ReadUntil(korvash.master, during, "Returning you to", Clock::now() + std::chrono::seconds(10));
  EndChild(korvash, std::chrono::seconds(5));
  EndChild(sleeper, std::chrono::seconds(1));

  if (!korvash_start || !korvash_end || !sleeper_start || !sleeper_end) {
    std::fprintf(stderr, "idle_bench: cannot read /proc/<pid>/stat\n");
    return 1;
  }
  const double korvash_cpu = *korvash_end - *korvash_start;
  const double sleeper_cpu = *sleeper_end - *sleeper_start;
  std::printf("idle window          %8.2f s wall\n", wall);
  std::printf("korvash at prompt    %8.3f s CPU  %6.3f %% of a core\n", korvash_cpu,
              100.0 * korvash_cpu / wall);
  std::printf("sleep                %8.3f s CPU  %6.3f %% of a core\n", sleeper_cpu,
              100.0 * sleeper_cpu / wall);
  std::printf("output while idle    %8zu bytes\n", idle_output);
  std::printf("resolution           %8.3f s CPU (one clock tick)\n",
              1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("target               under 0.5 %% of a core: %s\n",
              100.0 * korvash_cpu / wall < 0.5 ? "met" : "NOT met");
  return 0;
}
