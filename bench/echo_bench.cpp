// Echo latency of a remote session: the time from a key sent on the
// caller's socket to its echo coming back, beside the same round trip
// through `cat` on a socket pair.  Each run starts one session for each
// port driver asked for (the internal UART, the FOSSIL, the extended INT
// 14h interface; and, with --before, the same for another build), and the
// keys go in blocks of 50 to each session and to cat by turns, so that all
// see the machine in the same state.  A run's figure for a session is the
// median of its keys, and its ratio that median over cat's median in the
// same run; min / median / max over the runs.  The figure to reach: at
// most 1.5 times cat.
//
// The console is the program's pseudo-terminal, read as it comes (what it
// shows is dropped), as an operator's screen would be; --console 0 runs
// the sessions with KORVASH_CONSOLE=none instead.
//
// --count callgrind | strace gives what does not move with the machine's
// load: the whole process's instructions (valgrind's callgrind) or system
// calls (strace -f -c, by call) for a session that echoes --keys keys (400
// by default), less those of the same session echoing none, divided by the
// keys; with --before, for another build beside it.
//
//   echo_bench [--keys N] [--runs N] [--drivers 012] [--clock-file 1] [--console 0]
//              [--before PROGRAM]
//                                    (defaults 1000 keys a run, 5 runs, all three drivers)
//   echo_bench --count callgrind|strace [--keys N] [--drivers 012] [--profiles DIR]
//              [--before PROGRAM]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

using Micros = std::chrono::duration<double, std::micro>;

constexpr long kBlock = 50;

const char* DriverName(char driver) {
  switch (driver) {
    case '0':
      return "internal UART";
    case '1':
      return "FOSSIL";
    default:
      return "extended INT 14h";
  }
}

// Sends `key` and waits until `echo` has come back; the time taken, or a
// negative number when it did not come.
double RoundTrip(RemoteChild& remote, std::string_view key, std::string_view echo) {
  std::string seen;
  const auto start = Clock::now();
  WriteAll(remote.caller, key);
  if (!CallerReadUntil(remote, seen, echo, start + std::chrono::seconds(2))) return -1;
  return Micros(Clock::now() - start).count();
}

// A letter, then a backspace that takes it away again: the line never
// fills, and each key has its echo.  Key `i` of a session.
double ProgramKey(RemoteChild& remote, long i) {
  return i % 2 == 0 ? RoundTrip(remote, "a", "a") : RoundTrip(remote, "\b", "\b \b");
}

double CatKey(RemoteChild& cat, long i) {
  const char* byte = i % 2 ? "b" : "a";
  return RoundTrip(cat, byte, byte);
}

// A host for node 1 served by `driver` ('0', '1' or '2').
std::unique_ptr<testing::HostFixture> DriverHost(char driver) {
  auto host = std::make_unique<testing::HostFixture>(RemoteHost());
  host->SetRecord("MAIN.CFG", 1, {std::string("PortDriver=") + driver});
  return host;
}

struct Session {
  std::string name;
  std::unique_ptr<testing::HostFixture> host;
  RemoteChild remote;
  std::vector<double> times;  // this run's
  long lost = 0;
  std::vector<double> medians, ratios;  // one a run
};

int TimeMode(long keys, long runs, const std::string& drivers, bool clock_file, bool console,
             const char* before) {
  std::vector<Session> sessions;
  for (char d : drivers) {
    for (int build = 0; build < (before != nullptr ? 2 : 1); ++build) {
      Session s;
      s.name = std::string(DriverName(d)) + (build == 0 ? "" : ", before");
      s.host = DriverHost(d);
      sessions.push_back(std::move(s));
    }
  }
  std::vector<double> cat_medians;
  for (long run = 0; run < runs; ++run) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& s = sessions[i];
      const bool is_before = before != nullptr && i % 2 == 1;
      std::vector<std::string> extra;
      if (!console) extra.push_back("KORVASH_CONSOLE=none");
      s.remote = SpawnRemote(*s.host, "fd", clock_file, extra, nullptr, {},
                             is_before ? std::string(before) : std::string(KORVASH_BINARY));
      if (!ReachPrompt(s.remote, *s.host, "echo_bench")) return 1;
      s.times.clear();
    }
    Cat cat;
    if (!StartCat(cat)) {
      std::fprintf(stderr, "echo_bench: cannot start /bin/cat\n");
      return 1;
    }
    std::vector<double> cat_times;
    for (long first = 0; first < keys; first += kBlock) {
      const long last = std::min(keys, first + kBlock);
      for (Session& s : sessions) {
        for (long i = first; i < last; ++i) {
          if (double t = ProgramKey(s.remote, i); t >= 0) {
            s.times.push_back(t);
          } else {
            ++s.lost;
          }
        }
      }
      for (long i = first; i < last; ++i) {
        if (double c = CatKey(cat.pipe, i); c >= 0) cat_times.push_back(c);
      }
    }
    EndCat(cat);
    const double cat_median = Median(cat_times);
    cat_medians.push_back(cat_median);
    for (Session& s : sessions) {
      EndRemote(s.remote);
      const double median = Median(s.times);
      s.medians.push_back(median);
      s.ratios.push_back(cat_median > 0 ? median / cat_median : 0);
    }
  }

  std::printf("%ld runs of %ld keys each, %s, %s; key to echo, runs' medians, min / median / max\n",
              runs, keys, clock_file ? "clock file" : "system clock",
              console ? "console on a pty" : "KORVASH_CONSOLE=none");
  const Spread c = SpreadOf(cat_medians);
  std::printf("%-30s %8.1f / %8.1f / %8.1f us\n", "cat on a socket pair", c.min, c.median, c.max);
  for (const Session& s : sessions) {
    const Spread t = SpreadOf(s.medians), r = SpreadOf(s.ratios);
    std::printf("%-30s %8.1f / %8.1f / %8.1f us, %5.2f / %5.2f / %5.2f x cat", s.name.c_str(),
                t.min, t.median, t.max, r.min, r.median, r.max);
    if (s.lost > 0) std::printf(" (%ld keys without an echo)", s.lost);
    std::printf("; target at most 1.5: %s\n", s.lost == 0 && r.median <= 1.5 ? "met" : "NOT met");
  }
  return 0;
}

// The system calls of an `strace -f -c -o` summary, by name, "total" among them.
std::map<std::string, double> StraceCalls(const std::string& path) {
  std::map<std::string, double> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] name
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    calls[fields.back()] = std::strtod(fields[3].c_str(), nullptr);
  }
  return calls;
}

// One session under `tool` that echoes `keys` keys and leaves; what the tool
// counted (instructions, or system calls by name), empty on failure.
std::map<std::string, double> CountedSession(const testing::HostFixture& host,
                                             const std::string& tool, long keys,
                                             const std::string& out_file,
                                             const std::string& program) {
  std::vector<std::string> wrapper;
  if (tool == "callgrind") {
    wrapper = {"/usr/bin/valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + out_file};
  } else {
    wrapper = {"/usr/bin/strace", "-f", "-c", "-o", out_file};
  }
  const auto slow = std::chrono::seconds(120);
  RemoteChild remote = SpawnRemote(host, "fd", false, {}, nullptr, wrapper, program);
  std::string seen;
  if (!CallerReadUntil(remote, seen, "Korvash System Password: ", Clock::now() + slow)) {
    EndChild(remote.child, std::chrono::seconds(5));
    return {};
  }
  WriteAll(remote.caller, host.password() + "\r");
  if (!CallerReadUntil(remote, seen, "Korvash:\\>", Clock::now() + slow)) {
    EndChild(remote.child, std::chrono::seconds(5));
    return {};
  }
  CallerReadUntil(remote, seen, "", Clock::now() + std::chrono::milliseconds(500));
  for (long i = 0; i < keys; ++i) {
    if (ProgramKey(remote, i) < 0) {
      EndChild(remote.child, std::chrono::seconds(5));
      return {};
    }
  }
  if (!LeaveAndReap(remote, slow)) return {};
  if (tool == "callgrind") {
    const double total = CallgrindTotal(out_file);
    if (total == 0) return {};
    return {{"instructions", total}};
  }
  return StraceCalls(out_file);
}

int CountMode(const std::string& tool, long keys, const std::string& drivers, const char* profiles,
              const char* before) {
  if (tool != "callgrind" && tool != "strace") {
    std::fprintf(stderr, "echo_bench: --count wants callgrind or strace\n");
    return 2;
  }
  std::printf("%s a key: a session echoing %ld keys less one echoing none%s\n",
              tool == "callgrind" ? "instructions" : "system calls", keys,
              before != nullptr ? "; this build, then the one before" : "");
  std::vector<std::string> programs = {KORVASH_BINARY};
  if (before != nullptr) programs.push_back(before);
  for (char d : drivers) {
    auto host = DriverHost(d);
    const std::string out = host->host_dir() + "/count.out";
    std::vector<std::map<std::string, double>> per_key;
    for (const std::string& program : programs) {
      const auto with_keys = CountedSession(*host, tool, keys, out, program);
      if (profiles != nullptr && !with_keys.empty() && program == programs.front()) {
        std::filesystem::copy_file(out,
                                   std::string(profiles) + "/echo-PortDriver=" + d + "." + tool,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      const auto without = CountedSession(*host, tool, 0, out, program);
      if (with_keys.empty() || without.empty()) {
        std::fprintf(stderr, "echo_bench: %s: a run under %s failed\n", DriverName(d),
                     tool.c_str());
        return 1;
      }
      std::map<std::string, double> figures;
      for (const auto& [name, count] : with_keys) {
        auto other = without.find(name);
        figures[name] = (count - (other == without.end() ? 0 : other->second)) / keys;
      }
      per_key.push_back(std::move(figures));
    }
    std::printf("%s\n", DriverName(d));
    std::map<std::string, bool> names;
    for (const auto& figures : per_key) {
      for (const auto& [name, value] : figures) names[name] = true;
    }
    for (const auto& [name, unused] : names) {
      (void)unused;
      std::string line;
      bool shown = false;
      for (const auto& figures : per_key) {
        auto f = figures.find(name);
        const double value = f == figures.end() ? 0 : f->second;
        shown = shown || value >= 0.005 || value <= -0.005;
        char text[32];
        std::snprintf(text, sizeof text, " %10.2f", value);
        line += text;
      }
      if (shown) std::printf("  %-16s%s\n", name.c_str(), line.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* count = TextOption(argc, argv, "--count");
  const long keys = Option(argc, argv, "--keys", count != nullptr ? 400 : 1000);
  const long runs = Option(argc, argv, "--runs", 5);
  const char* drivers_option = TextOption(argc, argv, "--drivers");
  const std::string drivers = drivers_option != nullptr ? drivers_option : "012";
  if (keys <= 0 || runs <= 0 || drivers.empty() ||
      drivers.find_first_not_of("012") != std::string::npos) {
    std::fprintf(stderr,
                 "echo_bench: --keys and --runs want positive numbers, --drivers digits 0 to 2\n");
    return 2;
  }
  if (count != nullptr) {
    return CountMode(count, keys, drivers, TextOption(argc, argv, "--profiles"),
                     TextOption(argc, argv, "--before"));
  }
  return TimeMode(keys, runs, drivers, Option(argc, argv, "--clock-file", 0) != 0,
                  Option(argc, argv, "--console", 1) != 0, TextOption(argc, argv, "--before"));
}
