// Idle cost of a remote session: the caller on a telnet socket, the session
// waiting at the command prompt; its CPU time over the waiting window as a
// share of one core, beside `sleep` measured the same way over the same
// window.  The figure to reach is under 0.5 % of a core.
//
//   remote_idle_bench [--seconds N] [--clock-file 1]     (default 30, system clock)
#include <cstdio>
#include <string>
#include <thread>

#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

int main(int argc, char** argv) {
  const long seconds = Option(argc, argv, "--seconds", 30);
  if (seconds <= 0) {
    std::fprintf(stderr, "remote_idle_bench: --seconds wants a positive number\n");
    return 2;
  }
  testing::HostFixture host(RemoteHost());
  RemoteChild korvash = SpawnRemote(host, "telnet-fd", Option(argc, argv, "--clock-file", 0) != 0);
  std::string seen;
  if (!EnterRemote(korvash, host, seen)) {
    std::fprintf(stderr, "remote_idle_bench: no command prompt for the caller\n");
    EndChild(korvash.child, std::chrono::seconds(2));
    return 1;
  }

  PtyChild sleeper = SpawnOnPty({"/bin/sleep", std::to_string(seconds + 5)}, host.host_dir(),
                                SessionEnvironment(host));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto korvash_start = CpuSeconds(korvash.child.pid);
  auto sleeper_start = CpuSeconds(sleeper.pid);
  const auto window_start = Clock::now();
  std::string during;
  CallerReadUntil(korvash, during, "", window_start + std::chrono::seconds(seconds));
  auto korvash_end = CpuSeconds(korvash.child.pid);
  auto sleeper_end = CpuSeconds(sleeper.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - window_start).count();

  EndRemote(korvash);
  EndChild(sleeper, std::chrono::seconds(1));

  if (!korvash_start || !korvash_end || !sleeper_start || !sleeper_end) {
    std::fprintf(stderr, "remote_idle_bench: cannot read /proc/<pid>/stat\n");
    return 1;
  }
  const double korvash_cpu = *korvash_end - *korvash_start;
  const double sleeper_cpu = *sleeper_end - *sleeper_start;
  const double share = 100.0 * korvash_cpu / wall;
  std::printf("idle window              %8.2f s wall\n", wall);
  std::printf("remote session at prompt %8.3f s CPU  %6.3f %% of a core\n", korvash_cpu, share);
  std::printf("sleep                    %8.3f s CPU  %6.3f %% of a core\n", sleeper_cpu,
              100.0 * sleeper_cpu / wall);
  std::printf("sent to the caller       %8zu bytes while idle\n", during.size());
  std::printf("resolution               %8.3f s CPU (one clock tick)\n",
              1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("target                   under 0.5 %% of a core: %s\n",
              share < 0.5 ? "met" : "NOT met");
  return 0;
}
