// TYPE throughput to a remote caller: a 10 MB text file typed to a caller
// on a raw socket pair with KORVASH_CONSOLE=none, once for each port driver
// (the internal UART, the FOSSIL, the extended INT 14h interface), beside
// `cat` of the same file into the same kind of socket pair; to a telnet
// caller over TCP loopback, beside `cat` into a TCP loopback socket; and
// with the console on a pseudo-terminal that is read, beside `cat` of the
// file into such a terminal (the console's own limit).  Each figure is
// taken in turns with its reference; min / median / max over the runs.
// The figures to reach: at least 0.05 of cat for the internal and FOSSIL
// drivers, 0.1 for the extended interface; 0.8 of cat into the pty with
// the console on it.
//
// With --callgrind the figure is instructions a byte instead, which does
// not move with the machine's load: the whole process's instructions
// (valgrind's callgrind) for a TYPE of a file of 70-byte lines (2 MB unless
// --megabytes says otherwise) to a raw caller with KORVASH_CONSOLE=none,
// less those of the same session typing an empty file, divided by the
// file's bytes; for each driver, and for the internal UART with the console
// on a pseudo-terminal that is read.  Targets: the internal UART and the
// FOSSIL at most 100, the extended interface 45, the internal UART with the
// console 130.
//
//   remote_type_bench [--megabytes N] [--runs N] [--only pty|socket] [--before PROGRAM]
//                                          (defaults 10 and 5; --before: another build,
//                                          taken by turns with this one and cat)
//   remote_type_bench --callgrind [--megabytes N] [--runs N] [--profiles DIR]
//                                          (defaults 2 and 1; DIR keeps callgrind's files)
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "remote_bench.h"
#include "text_file.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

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
// Without `console`, KORVASH_CONSOLE=none; with it the console is the
// program's pseudo-terminal, read as fast as it comes.
double TypeToCaller(const testing::HostFixture& host, const std::string& kind, bool tcp,
                    bool console, const std::string& program) {
  int line[2];
  if (tcp && !TcpPair(line)) return 0;
  std::vector<std::string> extra;
  if (!console) extra.push_back("KORVASH_CONSOLE=none");
  RemoteChild remote = SpawnRemote(host, kind, false, extra, tcp ? line : nullptr, {}, program);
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

// Bytes per second of `cat FILE` into a pseudo-terminal in raw mode (as the
// program's console is), read as fast as it comes; 0 on failure.
double CatIntoPty(const testing::HostFixture& host, const std::string& file) {
  const auto start = Clock::now();
  PtyChild cat = SpawnOnPty({"/bin/sh", "-c", "stty raw -echo && exec cat \"$0\"", file},
                            host.host_dir(), SessionEnvironment(host));
  std::vector<char> buffer(1 << 16);
  size_t bytes = 0;
  for (;;) {
    ssize_t n = read(cat.master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once cat has gone
    bytes += static_cast<size_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int status = 0;
  waitpid(cat.pid, &status, 0);
  close(cat.master);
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

// The instructions of a whole session under callgrind that logs in, types
// `file` (a DOS path), waits for the prompt after it and leaves; 0 on
// failure.  With `console` the console is the pseudo-terminal (read and
// dropped), without it KORVASH_CONSOLE=none.
double SessionInstructions(const testing::HostFixture& host, const std::string& file, bool console,
                           const std::string& out_file) {
  std::vector<std::string> extra;
  if (!console) extra.push_back("KORVASH_CONSOLE=none");
  std::vector<std::string> wrapper = {"/usr/bin/valgrind", "--tool=callgrind", "-q",
                                      "--callgrind-out-file=" + out_file};
  RemoteChild remote = SpawnRemote(host, "fd", false, extra, nullptr, wrapper);
  std::string seen;
  const auto slow = std::chrono::seconds(120);
  if (!CallerReadUntil(remote, seen, "Korvash System Password: ", Clock::now() + slow)) {
    EndChild(remote.child, std::chrono::seconds(5));
    return 0;
  }
  WriteAll(remote.caller, host.password() + "\r");
  if (!CallerReadUntil(remote, seen, "Korvash:\\>", Clock::now() + slow)) {
    EndChild(remote.child, std::chrono::seconds(5));
    return 0;
  }
  // The prompt's own output settles first (input that comes with it is
  // flushed).
  CallerReadUntil(remote, seen, "", Clock::now() + std::chrono::milliseconds(500));
  WriteAll(remote.caller, "type " + file + "\r");
  // TYPE ends with the pause prompt; a key brings the command prompt back.
  const size_t bytes =
      DrainUntil(remote.caller, remote.child.master, "any key]", Clock::now() + 3 * slow);
  WriteAll(remote.caller, "\r");
  seen.clear();
  CallerReadUntil(remote, seen, "Korvash:\\>", Clock::now() + slow);
  if (!LeaveAndReap(remote, slow)) return 0;
  return bytes == 0 ? 0 : CallgrindTotal(out_file);
}

// `profiles`: a folder to keep callgrind's files in (for callgrind_annotate),
// or nullptr.
int CallgrindMode(long megabytes, long runs, const char* profiles) {
  struct Case {
    const char* name;
    const char* port_driver;
    bool console;
    double target;
  } cases[] = {
      {"internal UART", "PortDriver=0", false, 100},
      {"FOSSIL", "PortDriver=1", false, 100},
      {"extended INT 14h", "PortDriver=2", false, 45},
      {"internal UART, console on a pty", "PortDriver=0", true, 130},
  };
  std::printf(
      "TYPE of %ld MB of 70-byte lines to a raw caller, less an empty file's; %ld runs; "
      "instructions a byte min / median / max\n",
      megabytes, runs);
  bool all_met = true;
  for (const Case& c : cases) {
    testing::HostFixture host(RemoteHost());
    host.SetRecord("MAIN.CFG", 1, {c.port_driver});
    host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
    const std::string file = host.host_dir() + "/FILES/BIG.TXT";
    WriteTextFile(file, megabytes, 70);
    { std::ofstream empty(host.host_dir() + "/FILES/EMPTY.TXT", std::ios::binary); }
    const double size = static_cast<double>(std::filesystem::file_size(file));
    const std::string out = host.host_dir() + "/callgrind.out";
    std::vector<double> per_byte;
    for (long run = 0; run < runs; ++run) {
      const double big = SessionInstructions(host, "c:\\files\\big.txt", c.console, out);
      if (profiles != nullptr) {
        std::filesystem::copy_file(out,
                                   std::string(profiles) + "/" + c.port_driver +
                                       (c.console ? "-console" : "") + ".callgrind",
                                   std::filesystem::copy_options::overwrite_existing);
      }
      const double none = SessionInstructions(host, "c:\\files\\empty.txt", c.console, out);
      if (big == 0 || none == 0) {
        std::fprintf(stderr, "remote_type_bench: %s: a run under callgrind failed\n", c.name);
        return 1;
      }
      per_byte.push_back((big - none) / size);
    }
    const Spread p = SpreadOf(per_byte);
    const bool met = p.median <= c.target;
    all_met = all_met && met;
    std::printf("%-32s %8.1f / %8.1f / %8.1f; target at most %.0f: %s\n", c.name, p.min, p.median,
                p.max, c.target, met ? "met" : "NOT met");
  }
  (void)all_met;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--callgrind") == 0) {
      return CallgrindMode(Option(argc, argv, "--megabytes", 2), Option(argc, argv, "--runs", 1),
                           TextOption(argc, argv, "--profiles"));
    }
  }
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long runs = Option(argc, argv, "--runs", 5);
  const char* before = TextOption(argc, argv, "--before");
  const char* only = TextOption(argc, argv, "--only");
  if (only != nullptr && std::strcmp(only, "pty") != 0 && std::strcmp(only, "socket") != 0) {
    std::fprintf(stderr, "remote_type_bench: --only wants pty or socket\n");
    return 2;
  }
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "remote_type_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  struct Case {
    const char* name;
    const char* port_driver;
    const char* line_kind;
    bool tcp;
    bool console;   // on the pty, against cat into a pty
    double target;  // of cat; 0: none
  } cases[] = {
      {"internal UART, socket pair", "PortDriver=0", "fd", false, false, 0.05},
      {"FOSSIL, socket pair", "PortDriver=1", "fd", false, false, 0.05},
      {"extended INT 14h, socket pair", "PortDriver=2", "fd", false, false, 0.1},
      {"internal UART, telnet over TCP", "PortDriver=0", "telnet-fd", true, false, 0},
      {"internal UART, console on a pty", "PortDriver=0", "fd", false, true, 0.8},
      {"FOSSIL, console on a pty", "PortDriver=1", "fd", false, true, 0.8},
      {"extended INT 14h, console on a pty", "PortDriver=2", "fd", false, true, 0.8},
  };
  std::printf("file %ld MB of 80-byte lines, %ld runs; MB/s min / median / max\n", megabytes, runs);

  for (const Case& c : cases) {
    if (only != nullptr && c.console != (std::strcmp(only, "pty") == 0)) continue;
    testing::HostFixture host(RemoteHost());
    host.SetRecord("MAIN.CFG", 1, {c.port_driver});
    host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
    const std::string file = host.host_dir() + "/FILES/BIG.TXT";
    WriteTextFile(file, megabytes);
    std::vector<double> ours, theirs, ratios, earlier, earlier_ratios;
    for (long run = 0; run < runs; ++run) {
      double type = TypeToCaller(host, c.line_kind, c.tcp, c.console, KORVASH_BINARY);
      double other =
          before != nullptr ? TypeToCaller(host, c.line_kind, c.tcp, c.console, before) : 1;
      double cat = c.console ? CatIntoPty(host, file) : CatToCaller(file, c.tcp);
      if (type == 0 || other == 0 || cat == 0) {
        std::fprintf(stderr, "remote_type_bench: %s: a run failed\n", c.name);
        return 1;
      }
      ours.push_back(type / 1e6);
      theirs.push_back(cat / 1e6);
      ratios.push_back(type / cat);
      earlier.push_back(other / 1e6);
      earlier_ratios.push_back(other / cat);
    }
    Spread o = SpreadOf(ours), t = SpreadOf(theirs), r = SpreadOf(ratios);
    std::printf("%s\n", c.name);
    std::printf("  korvash TYPE   %8.1f / %8.1f / %8.1f MB/s\n", o.min, o.median, o.max);
    if (before != nullptr) {
      Spread e = SpreadOf(earlier), er = SpreadOf(earlier_ratios);
      std::printf("  before         %8.1f / %8.1f / %8.1f MB/s, %8.3f / %8.3f / %8.3f of cat\n",
                  e.min, e.median, e.max, er.min, er.median, er.max);
    }
    std::printf("  cat            %8.1f / %8.1f / %8.1f MB/s\n", t.min, t.median, t.max);
    std::printf("  ratio          %8.3f / %8.3f / %8.3f of cat", r.min, r.median, r.max);
    if (c.target > 0) {
      bool met = r.median >= c.target;
      std::printf("; target at least %.2f: %s", c.target, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  return 0;
}
