// The operator's keys on a remote session.
//
// Latency: the time from a key typed at the operator's console to its bytes
// on the caller's socket, beside the caller's own key-to-echo time through
// the same program, the two taken in turns of 50 keys (a letter, then a
// backspace; and the F9 key, whose prompt reaches the caller).  The
// operator's key comes in through a pseudo-terminal where the caller's
// comes through a socket; what that costs by itself is measured in the same
// turns with `cat`, once on a raw pseudo-terminal and once on a socket pair
// (two hops each: half the difference is the cost of one).  The figure to
// reach: the operator's median no more than the echo's plus that one hop.
//
// Idle: the program's CPU time and its wake-ups (voluntary context
// switches) over a window at the idle command prompt, and then over the
// same window with a split-screen chat open that nobody types into.  The
// figure to reach: the open chat costs no more than the idle prompt.
//
//   operator_bench [--keys N] [--seconds N]     (default 1000 keys, 10 s)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "harness/key_bytes.h"
#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

using Micros = std::chrono::duration<double, std::micro>;

double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Writes `key` on `fd` and waits until the caller has received `arrival`;
// the time taken, or a negative number when it did not come.
double ToCaller(RemoteChild& remote, int fd, std::string_view key, std::string_view arrival) {
  std::string seen;
  const auto start = Clock::now();
  WriteAll(fd, key);
  if (!CallerReadUntil(remote, seen, arrival, start + std::chrono::seconds(2))) return -1;
  return Micros(Clock::now() - start).count();
}

// The process's voluntary context switches: how often it blocked.
std::optional<long> Wakeups(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return std::nullopt;
}

// `cat` on a raw pseudo-terminal: one byte in through the terminal and back.
PtyChild StartPtyCat(const std::string& directory) {
  return SpawnOnPty({"/bin/sh", "-c", "stty raw -echo && exec cat"}, directory,
                    {"PATH=/usr/bin:/bin"});
}

double PtyRoundTrip(PtyChild& cat, std::string_view byte) {
  std::string seen;
  const auto start = Clock::now();
  WriteAll(cat.master, byte);
  if (!ReadUntil(cat.master, seen, byte, start + std::chrono::seconds(2))) return -1;
  return Micros(Clock::now() - start).count();
}

struct IdleFigures {
  double cpu = 0;
  long wakeups = 0;
  double wall = 0;
  bool ok = false;
};

IdleFigures MeasureIdle(RemoteChild& remote, long seconds) {
  IdleFigures f;
  auto cpu_start = CpuSeconds(remote.child.pid);
  auto wake_start = Wakeups(remote.child.pid);
  const auto start = Clock::now();
  std::string during;
  CallerReadUntil(remote, during, "", start + std::chrono::seconds(seconds));
  auto cpu_end = CpuSeconds(remote.child.pid);
  auto wake_end = Wakeups(remote.child.pid);
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!cpu_start || !cpu_end || !wake_start || !wake_end) return f;
  f.cpu = *cpu_end - *cpu_start;
  f.wakeups = *wake_end - *wake_start;
  f.ok = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long keys = Option(argc, argv, "--keys", 1000);
  const long seconds = Option(argc, argv, "--seconds", 10);
  if (keys <= 0 || seconds <= 0) {
    std::fprintf(stderr, "operator_bench: --keys and --seconds want positive numbers\n");
    return 2;
  }
  testing::HostFixture host(RemoteHost());
  RemoteChild korvash = SpawnRemote(host, "fd");
  if (!ReachPrompt(korvash, host, "operator_bench")) return 1;
  Cat socket_cat;
  if (!StartCat(socket_cat)) {
    std::fprintf(stderr, "operator_bench: cannot start /bin/cat\n");
    EndRemote(korvash);
    return 1;
  }
  PtyChild pty_cat = StartPtyCat(host.host_dir());
  {
    // Once raw, the terminal gives the byte straight back.
    std::string ready;
    WriteAll(pty_cat.master, "x");
    ReadUntil(pty_cat.master, ready, "x", Clock::now() + std::chrono::seconds(5));
  }
  const int console = korvash.child.master;
  const int caller = korvash.caller;

  constexpr long kBlock = 50;
  std::vector<double> echo_times, operator_times, f9_times, socket_cat_times, pty_cat_times;
  long lost = 0;
  auto take = [&lost](std::vector<double>& into, double t) {
    if (t < 0) {
      ++lost;
    } else {
      into.push_back(t);
    }
  };
  for (long first = 0; first < keys; first += kBlock) {
    const long last = std::min(keys, first + kBlock);
    for (long i = first; i < last; ++i) {
      take(echo_times, i % 2 == 0 ? ToCaller(korvash, caller, "a", "a")
                                  : ToCaller(korvash, caller, "\b", "\b \b"));
    }
    for (long i = first; i < last; ++i) {
      take(operator_times, i % 2 == 0 ? ToCaller(korvash, console, "a", "a")
                                      : ToCaller(korvash, console, "\b", "\b \b"));
    }
    // F9 once a block: the prompt again, on a new line.
    take(f9_times, ToCaller(korvash, console, korvash::testing::kF9, korvash::testing::kPrompt));
    for (long i = first; i < last; ++i) {
      const char* byte = i % 2 ? "b" : "a";
      take(socket_cat_times, ToCaller(socket_cat.pipe, socket_cat.pipe.caller, byte, byte));
      take(pty_cat_times, PtyRoundTrip(pty_cat, byte));
    }
  }
  EndCat(socket_cat);
  EndChild(pty_cat, std::chrono::seconds(1));

  // Idle: first at the prompt, then with the split-screen chat open.
  std::string seen;
  CallerReadUntil(korvash, seen, "", Clock::now() + std::chrono::milliseconds(300));
  const IdleFigures prompt = MeasureIdle(korvash, seconds);
  seen.clear();
  WriteAll(console, korvash::testing::kShiftF1);
  const bool chat_open =
      CallerReadUntil(korvash, seen, " Sysop ", Clock::now() + std::chrono::seconds(5));
  CallerReadUntil(korvash, seen, "", Clock::now() + std::chrono::milliseconds(300));
  const IdleFigures chat = MeasureIdle(korvash, seconds);
  seen.clear();
  WriteAll(console, "\x1b");
  const bool chat_closed = CallerReadUntil(korvash, seen, "Chat Mode Terminated.",
                                           Clock::now() + std::chrono::seconds(5));
  EndRemote(korvash);

  const double echo = Median(echo_times), ours = Median(operator_times), f9 = Median(f9_times);
  const double hop = (Median(pty_cat_times) - Median(socket_cat_times)) / 2;
  std::printf("keys                     %8ld each side (%ld lost)\n", keys, lost);
  std::printf("caller key to echo       %8.1f us median, %8.1f us worst\n", echo,
              Worst(echo_times));
  std::printf("operator key to caller   %8.1f us median, %8.1f us worst\n", ours,
              Worst(operator_times));
  std::printf("operator F9 to prompt    %8.1f us median, %8.1f us worst (%zu keys)\n", f9,
              Worst(f9_times), f9_times.size());
  std::printf("cat on a socket pair     %8.1f us median\n", Median(socket_cat_times));
  std::printf("cat on a raw pty         %8.1f us median\n", Median(pty_cat_times));
  std::printf("one pty hop over socket  %8.1f us\n", hop);
  std::printf("ratio                    %8.2f x the echo, %.2f x the echo plus the hop\n",
              echo > 0 ? ours / echo : 0.0, echo + hop > 0 ? ours / (echo + hop) : 0.0);
  const bool fast = lost == 0 && echo > 0 && ours <= echo + std::max(hop, 0.0);
  std::printf("target                   operator key within the echo plus one pty hop: %s\n",
              fast ? "met" : "NOT met");

  if (!prompt.ok || !chat.ok || !chat_open || !chat_closed) {
    std::fprintf(stderr, "operator_bench: the idle figures could not be taken (chat %s)\n",
                 chat_open ? (chat_closed ? "ok" : "did not close") : "did not open");
    return 1;
  }
  std::printf("idle prompt              %8.3f s CPU, %6ld wake-ups over %.1f s\n", prompt.cpu,
              prompt.wakeups, prompt.wall);
  std::printf("open split-screen chat   %8.3f s CPU, %6ld wake-ups over %.1f s\n", chat.cpu,
              chat.wakeups, chat.wall);
  std::printf("resolution               %8.3f s CPU (one clock tick)\n",
              1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  const bool idle = chat.cpu <= prompt.cpu && chat.wakeups <= prompt.wakeups;
  std::printf("target                   the open chat costs no more than the prompt: %s\n",
              idle ? "met" : "NOT met");
  return 0;
}
