// What the console served on a socket (KORVASH_CONSOLE=socket:PATH) costs
// the caller, and how soon an attached operator sees the caller's bytes.
//
//   attach_bench [--runs 5] [--megabytes 10] [--keys 200] [--idle-seconds 10]
//
// - latency: the caller types `~` at the prompt of node 1 (raw line on a
//   socket pair) with korvash-attach --watch attached on a terminal of its
//   own; from the caller's receipt of the echo to the '~' on the watcher's
//   terminal (each run's median over its keys), beside the caller's own
//   echo in the same keys.  Target: at most 2 ms at the median.
// - TYPE of a text file to the raw caller (the extended INT 14h driver, the
//   program's fastest path to the line), by turns in each run: with
//   KORVASH_CONSOLE=none (the reference), the socket console with nobody
//   attached (target >= 0.9 of it), with 8 watchers attached (peers of the
//   socket that read everything and drop it; >= 0.8), and with one watcher
//   that never reads (>= 0.9).  The node's CPU seconds for each TYPE are
//   shown beside the rates (the kernel's accounting, 10 ms steps).
// - wake-ups of an idle node at the prompt over --idle-seconds: the
//   voluntary context switches of the node's process, with 8 watchers
//   attached and with none, by turns.  Target: no more with the watchers.
//
// The machine is shared: each figure is min / median / max over the runs.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "harness/temp_dir.h"
#include "platform/console/attach_wire.h"
#include "platform/posix/local_sockets.h"
#include "remote_bench.h"
#include "text_file.h"

namespace korvash::bench {
namespace {

using std::chrono::milliseconds;

constexpr int kWatchers = 8;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Node 1 with the given console; for a socket console, once its socket is
// there.
struct Node {
  RemoteChild remote;
  std::string socket;
};

std::optional<Node> StartNode(const testing::HostFixture& host, const std::string& console,
                              const std::string& folder) {
  Node node;
  node.remote = SpawnRemote(host, "fd", false, {"KORVASH_CONSOLE=" + console});
  if (console.starts_with("socket:")) {
    node.socket = folder + "/node1.sock";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string ignored;
    while (!Exists(node.socket)) {
      if (Clock::now() >= deadline) {
        EndChild(node.remote.child, std::chrono::seconds(2));
        return std::nullopt;
      }
      ReadUntil(node.remote.child.master, ignored, "", Clock::now() + milliseconds(10));
    }
  }
  return node;
}

// A peer of the node's socket past the greeting and its hello: a watcher
// that the benchmark reads (and drops) or leaves unread.  -1 on failure.
int AttachWatcher(const std::string& socket) {
  auto connected = sys::ConnectLocal(socket);
  if (connected.is_error()) return -1;
  const int fd = connected.value();
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (attach::ReadGreeting(line).kind == attach::Greeting::Kind::kIncomplete) {
    struct pollfd p = {fd, POLLIN, 0};
    if (Clock::now() >= deadline || poll(&p, 1, 100) < 0) break;
    char c;
    if (read(fd, &c, 1) == 1) line += c;  // byte by byte: the frames stay unread
  }
  if (attach::ReadGreeting(line).kind != attach::Greeting::Kind::kAccepted) {
    close(fd);
    return -1;
  }
  const std::string hello = attach::EncodeFrame(attach::kHello, std::string(1, attach::kWatch));
  if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads the caller, the node's terminal and the readers, dropping all but
// the caller's bytes, until the caller's bytes hold `wanted` (an empty one:
// until the deadline).  The caller's bytes counted; 0 at the deadline or
// when the line closes.
size_t Pump(Node& node, const std::vector<int>& readers, std::string_view wanted,
            Clock::time_point deadline) {
  std::vector<char> buffer(1 << 16);
  std::string tail;
  size_t bytes = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return wanted.empty() ? bytes : 0;
    std::vector<struct pollfd> fds = {{node.remote.caller, POLLIN, 0},
                                      {node.remote.child.master, POLLIN, 0}};
    for (int fd : readers) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0 && read(fds[i].fd, buffer.data(), buffer.size()) <= 0) {
        fds[i].fd = -1;
      }
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = read(node.remote.caller, buffer.data(), buffer.size());
    if (n <= 0) return 0;
    bytes += static_cast<size_t>(n);
    if (wanted.empty()) continue;
    tail.append(buffer.data(), static_cast<size_t>(n));
    if (tail.find(wanted) != std::string::npos) return bytes;
    if (tail.size() > wanted.size()) tail.erase(0, tail.size() - wanted.size());
  }
}

struct Setup {
  const char* name;
  bool socket;
  int readers;
  bool stalled;
  double target;  // of the `none` rate; 0 for the reference itself
};

struct TypeFigures {
  double rate = 0;  // bytes per second; 0 on failure
  double cpu = 0;   // the node's CPU seconds during the TYPE
};

// One TYPE to the caller in one setup.
TypeFigures TypeRate(const testing::HostFixture& host, const Setup& setup) {
  testing::TempDir folder;
  std::optional<Node> node =
      StartNode(host, setup.socket ? "socket:" + folder.path() : "none", folder.path());
  if (!node) return {};
  std::vector<int> readers, unread;
  for (int i = 0; i < setup.readers; ++i) readers.push_back(AttachWatcher(node->socket));
  if (setup.stalled) unread.push_back(AttachWatcher(node->socket));
  TypeFigures figures;
  std::string seen;
  bool ready = std::find(readers.begin(), readers.end(), -1) == readers.end() &&
               std::find(unread.begin(), unread.end(), -1) == unread.end() &&
               EnterRemote(node->remote, host, seen);
  if (ready) {
    Pump(*node, readers, "", Clock::now() + milliseconds(200));
    const double cpu_before = CpuSeconds(node->remote.child.pid).value_or(0);
    const auto start = Clock::now();
    WriteAll(node->remote.caller, "type c:\\files\\big.txt\r");
    const size_t bytes = Pump(*node, readers, kLastLine, start + std::chrono::seconds(300));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.rate = static_cast<double>(bytes) / seconds;
    figures.cpu = CpuSeconds(node->remote.child.pid).value_or(0) - cpu_before;
  }
  for (int fd : readers) close(fd);
  for (int fd : unread) close(fd);
  EndRemote(node->remote);
  return figures;
}

// The node's voluntary context switches so far.
long ContextSwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

// Wake-ups of the idle node at the prompt over `seconds`; -1 on failure.
long IdleWakeUps(const testing::HostFixture& host, int watchers, long seconds) {
  testing::TempDir folder;
  std::optional<Node> node = StartNode(host, "socket:" + folder.path(), folder.path());
  if (!node) return -1;
  std::vector<int> readers;
  for (int i = 0; i < watchers; ++i) readers.push_back(AttachWatcher(node->socket));
  long wakes = -1;
  std::string seen;
  if (std::find(readers.begin(), readers.end(), -1) == readers.end() &&
      EnterRemote(node->remote, host, seen)) {
    Pump(*node, readers, "", Clock::now() + milliseconds(500));
    const long before = ContextSwitches(node->remote.child.pid);
    Pump(*node, readers, "", Clock::now() + std::chrono::seconds(seconds));
    const long after = ContextSwitches(node->remote.child.pid);
    if (before >= 0 && after >= 0) wakes = after - before;
  }
  for (int fd : readers) close(fd);
  EndRemote(node->remote);
  return wakes;
}

// One run of the latency: medians of the watcher's delay after the caller's
// echo and of the echo itself, in ms; nothing on failure.
std::optional<std::pair<double, double>> Latency(const testing::HostFixture& host, long keys) {
  testing::TempDir folder;
  std::optional<Node> node = StartNode(host, "socket:" + folder.path(), folder.path());
  if (!node) return std::nullopt;
  std::string seen;
  std::optional<std::pair<double, double>> result;
  PtyChild watcher;
  if (EnterRemote(node->remote, host, seen)) {
    std::vector<std::string> environment = SessionEnvironment(host);
    watcher =
        SpawnOnPty({KORVASH_ATTACH_BINARY, "--watch", node->socket}, host.host_dir(), environment);
    std::string shown;
    ReadUntil(watcher.master, shown, "Korvash:", Clock::now() + std::chrono::seconds(10));
    ReadUntil(watcher.master, shown, "", Clock::now() + milliseconds(300));
    Pump(*node, {}, "", Clock::now() + milliseconds(100));
    std::vector<double> delays, echoes;
    for (long i = 0; i < keys; ++i) {
      const auto start = Clock::now();
      WriteAll(node->remote.caller, "~");
      if (Pump(*node, {}, "~", start + std::chrono::seconds(5)) == 0) break;
      const auto echoed = Clock::now();
      std::string drawn;
      if (!ReadUntil(watcher.master, drawn, "~", echoed + std::chrono::seconds(5))) break;
      const auto shown_at = Clock::now();
      echoes.push_back(std::chrono::duration<double, std::milli>(echoed - start).count());
      delays.push_back(std::chrono::duration<double, std::milli>(shown_at - echoed).count());
      // Erase it again, and let both sides settle.
      WriteAll(node->remote.caller, "\b");
      Pump(*node, {}, "\b \b", Clock::now() + std::chrono::seconds(5));
      ReadUntil(watcher.master, drawn, "", Clock::now() + milliseconds(5));
    }
    if (!delays.empty() && delays.size() == static_cast<size_t>(keys)) {
      result = std::make_pair(Median(delays), Median(echoes));
    }
    EndChild(watcher, std::chrono::seconds(2));
  }
  EndRemote(node->remote);
  return result;
}

void PrintSpread(const char* what, const std::vector<double>& values, const char* unit) {
  const Spread s = SpreadOf(values);
  std::printf("  %-34s %9.3f / %9.3f / %9.3f %s\n", what, s.min, s.median, s.max, unit);
}

}  // namespace
}  // namespace korvash::bench

int main(int argc, char** argv) {
  using namespace korvash::bench;
  const long runs = Option(argc, argv, "--runs", 5);
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long keys = Option(argc, argv, "--keys", 200);
  const long idle = Option(argc, argv, "--idle-seconds", 10);
  if (runs <= 0 || megabytes <= 0 || keys <= 0 || idle <= 0) {
    std::fprintf(stderr, "attach_bench: the options want positive numbers\n");
    return 2;
  }
  korvash::testing::HostFixture host(RemoteHost());
  host.SetRecord("MAIN.CFG", 1, {"PortDriver=2"});
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  WriteTextFile(host.host_dir() + "/FILES/BIG.TXT", megabytes);
  bool all_met = true;

  std::printf("latency, %ld keys a run, %ld runs; ms min / median / max of the runs' medians\n",
              keys, runs);
  std::vector<double> delays, echoes;
  for (long run = 0; run < runs; ++run) {
    auto latency = Latency(host, keys);
    if (!latency) {
      std::fprintf(stderr, "attach_bench: a latency run failed\n");
      return 1;
    }
    delays.push_back(latency->first);
    echoes.push_back(latency->second);
  }
  PrintSpread("caller's echo", echoes, "ms");
  PrintSpread("watcher's terminal after the echo", delays, "ms");
  const bool latency_met = Median(delays) <= 2.0;
  all_met = all_met && latency_met;
  std::printf("  target at most 2 ms at the median: %s\n", latency_met ? "met" : "NOT met");

  const Setup setups[] = {
      {"console none", false, 0, false, 0},
      {"socket, nobody attached", true, 0, false, 0.9},
      {"socket, 8 watchers reading", true, kWatchers, false, 0.8},
      {"socket, 1 watcher never reading", true, 0, true, 0.9},
  };
  constexpr size_t kSetups = sizeof setups / sizeof setups[0];
  std::printf(
      "TYPE of %ld MB to a raw caller (extended INT 14h), %ld runs by turns; "
      "MB/s min / median / max\n",
      megabytes, runs);
  std::vector<double> rates[kSetups], ratios[kSetups], cpus[kSetups];
  for (long run = 0; run < runs; ++run) {
    double reference = 0;
    for (size_t i = 0; i < kSetups; ++i) {
      const TypeFigures figures = TypeRate(host, setups[i]);
      if (figures.rate == 0) {
        std::fprintf(stderr, "attach_bench: %s: a run failed\n", setups[i].name);
        return 1;
      }
      if (i == 0) reference = figures.rate;
      rates[i].push_back(figures.rate / 1e6);
      ratios[i].push_back(figures.rate / reference);
      cpus[i].push_back(figures.cpu);
    }
  }
  for (size_t i = 0; i < kSetups; ++i) {
    PrintSpread(setups[i].name, rates[i], "MB/s");
    PrintSpread("  the node's CPU", cpus[i], "s");
    if (setups[i].target == 0) continue;
    const bool met = Median(ratios[i]) >= setups[i].target;
    all_met = all_met && met;
    const Spread r = SpreadOf(ratios[i]);
    std::printf("  %-34s %9.3f / %9.3f / %9.3f of none; target at least %.1f: %s\n", "  ratio",
                r.min, r.median, r.max, setups[i].target, met ? "met" : "NOT met");
  }

  std::printf(
      "idle node at the prompt, %ld s, %ld runs by turns; voluntary context switches "
      "min / median / max\n",
      idle, runs);
  std::vector<double> none, eight;
  for (long run = 0; run < runs; ++run) {
    const long without = IdleWakeUps(host, 0, idle);
    const long with = IdleWakeUps(host, kWatchers, idle);
    if (without < 0 || with < 0) {
      std::fprintf(stderr, "attach_bench: an idle run failed\n");
      return 1;
    }
    none.push_back(static_cast<double>(without));
    eight.push_back(static_cast<double>(with));
  }
  PrintSpread("nobody attached", none, "wake-ups");
  PrintSpread("8 watchers attached", eight, "wake-ups");
  const bool idle_met = Median(eight) <= Median(none);
  all_met = all_met && idle_met;
  std::printf("  target no more with the watchers: %s\n", idle_met ? "met" : "NOT met");
  return all_met ? 0 : 3;
}
