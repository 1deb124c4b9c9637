// TYPE throughput to a remote caller: a 10 MB text file typed to a caller
// on a raw socket pair, once for each port driver (the internal UART, the
// FOSSIL, the extended INT 14h interface), beside `cat` of the same file
// into the same kind of socket pair; and to a telnet caller over TCP
// loopback, beside `cat` into a TCP loopback socket.  Each figure is taken
// in turns with its reference; min / median / max over the runs.
// The figures to reach: at least 0.1 of cat for the internal and FOSSIL
// drivers, 0.2 for the extended interface.
//
//   remote_type_bench [--megabytes N] [--runs N]     (defaults 10 and 5)
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "remote_bench.h"
#include "text_file.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

// Reads `fd` until `wanted` has come (empty: until the end), dropping what
// `console` (when >= 0) shows meanwhile; the bytes, or 0 at the deadline.
size_t DrainUntil(int fd, int console, std::string_view wanted, Clock::time_point deadline) {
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

// A TCP loopback connection: [0] the connecting end, [1] the accepted one.
bool TcpPair(int pair[2]) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  pair[0] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && pair[0] >= 0 &&
       connect(pair[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  pair[1] = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  return ok && pair[1] >= 0;
}

// Bytes per second of the program's TYPE to the caller; 0 on failure.
double TypeToCaller(const testing::HostFixture& host, const std::string& kind, bool tcp) {
  int line[2];
  if (tcp && !TcpPair(line)) return 0;
  RemoteChild remote = SpawnRemote(host, kind, false, {}, tcp ? line : nullptr);
  std::string seen;
  if (!EnterRemote(remote, host, seen)) {
    EndChild(remote.child, std::chrono::seconds(2));
    return 0;
  }
  CallerReadUntil(remote, seen, "", Clock::now() + std::chrono::milliseconds(100));
  const auto start = Clock::now();
  WriteAll(remote.caller, "type c:\\files\\big.txt\r");
  size_t bytes =
      DrainUntil(remote.caller, remote.child.master, kLastLine, start + std::chrono::seconds(300));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EndRemote(remote);
  return bytes == 0 ? 0 : static_cast<double>(bytes) / seconds;
}

// Bytes per second of `cat FILE` into the same kind of connection.
double CatToCaller(const std::string& file, bool tcp) {
  int pair[2];
  if (tcp ? !TcpPair(pair) : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  char program[] = "/bin/cat";
  std::string name = file;
  char* argv[] = {program, name.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const auto start = Clock::now();
  int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  size_t bytes = spawned == 0 ? DrainUntil(pair[0], -1, "", start + std::chrono::seconds(300)) : 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(pair[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  return bytes == 0 ? 0 : static_cast<double>(bytes) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long runs = Option(argc, argv, "--runs", 5);
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "remote_type_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  struct Case {
    const char* name;
    const char* port_driver;
    const char* line_kind;
    bool tcp;
    double target;  // of cat; 0: none
  } cases[] = {
      {"internal UART, socket pair", "PortDriver=0", "fd", false, 0.1},
      {"FOSSIL, socket pair", "PortDriver=1", "fd", false, 0.1},
      {"extended INT 14h, socket pair", "PortDriver=2", "fd", false, 0.2},
      {"internal UART, telnet over TCP", "PortDriver=0", "telnet-fd", true, 0},
  };
  std::printf("file %ld MB of 80-byte lines, %ld runs; MB/s min / median / max\n", megabytes, runs);

  for (const Case& c : cases) {
    testing::HostFixture host(RemoteHost());
    host.SetRecord("MAIN.CFG", 1, {c.port_driver});
    host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
    const std::string file = host.host_dir() + "/FILES/BIG.TXT";
    WriteTextFile(file, megabytes);
    std::vector<double> ours, theirs, ratios;
    for (long run = 0; run < runs; ++run) {
      double type = TypeToCaller(host, c.line_kind, c.tcp);
      double cat = CatToCaller(file, c.tcp);
      if (type == 0 || cat == 0) {
        std::fprintf(stderr, "remote_type_bench: %s: a run failed\n", c.name);
        return 1;
      }
      ours.push_back(type / 1e6);
      theirs.push_back(cat / 1e6);
      ratios.push_back(type / cat);
    }
    Spread o = SpreadOf(ours), t = SpreadOf(theirs), r = SpreadOf(ratios);
    std::printf("%s\n", c.name);
    std::printf("  korvash TYPE   %8.1f / %8.1f / %8.1f MB/s\n", o.min, o.median, o.max);
    std::printf("  cat            %8.1f / %8.1f / %8.1f MB/s\n", t.min, t.median, t.max);
    std::printf("  ratio          %8.3f / %8.3f / %8.3f of cat", r.min, r.median, r.max);
    if (c.target > 0) {
      bool met = r.median >= c.target;
      std::printf("; target at least %.1f: %s", c.target, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  return 0;
}
