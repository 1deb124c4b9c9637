// What the session transcript costs: TYPE of a 10 MB text file to a remote
// caller on a raw line, with KORVASH_TRANSCRIPT and without it, by turns in
// the same run, in bytes per second the caller receives.  The figure to
// reach: with a transcript at least 0.9 of the rate without one.  The CPU
// time the program spent on each TYPE is shown beside it, being less
// disturbed by a busy machine than the rate.
//
//   transcript_bench [--megabytes N] [--runs N]     (defaults 10 and 7)
#include <dirent.h>
#include <sys/stat.h>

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

struct Run {
  double rate = 0;  // the caller's bytes per second; 0 on a failure
  double cpu = 0;   // the program's CPU seconds during the TYPE
};

// One TYPE of the file.
Run TypeOnce(const testing::HostFixture& host, const std::vector<std::string>& extra,
             size_t& bytes) {
  RemoteChild remote = SpawnRemote(host, "fd", false, extra);
  std::string seen;
  if (!EnterRemote(remote, host, seen)) {
    std::fprintf(stderr, "transcript_bench: the session did not start\n");
    EndRemote(remote);
    return {};
  }
  seen.clear();
  const double cpu_before = CpuSeconds(remote.child.pid).value_or(0);
  const auto start = Clock::now();
  WriteAll(remote.caller, "type c:\\files\\big.txt\r");
  const bool done = CallerReadUntil(remote, seen, kLastLine, start + std::chrono::seconds(300));
  const std::chrono::duration<double> took = Clock::now() - start;
  const double cpu_after = CpuSeconds(remote.child.pid).value_or(0);
  EndRemote(remote);
  if (!done) {
    std::fprintf(stderr, "transcript_bench: the last line never arrived\n");
    return {};
  }
  bytes = seen.size();
  return {static_cast<double>(seen.size()) / took.count(), cpu_after - cpu_before};
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long runs = Option(argc, argv, "--runs", 7);
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "transcript_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  testing::HostFixture host(RemoteHost());
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  WriteTextFile(host.host_dir() + "/FILES/BIG.TXT", megabytes);
  const std::string folder = host.home_dir() + "/transcripts";
  ::mkdir(folder.c_str(), 0700);

  std::vector<double> with, without, cpu_with, cpu_without;
  size_t bytes = 0;
  for (long run = 0; run < runs; ++run) {
    const Run bare = TypeOnce(host, {}, bytes);
    const Run recorded = TypeOnce(host, {"KORVASH_TRANSCRIPT=" + folder}, bytes);
    if (bare.rate == 0 || recorded.rate == 0) return 1;
    without.push_back(bare.rate);
    with.push_back(recorded.rate);
    cpu_without.push_back(bare.cpu);
    cpu_with.push_back(recorded.cpu);
  }
  off_t recorded_size = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      struct stat info;
      if (entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &info) == 0) {
        recorded_size = std::max(recorded_size, info.st_size);
      }
    }
    closedir(d);
  }

  const Spread a = SpreadOf(without), b = SpreadOf(with);
  const Spread ca = SpreadOf(cpu_without), cb = SpreadOf(cpu_with);
  const double ratio = b.median / a.median;
  std::printf("file                 %8ld MB of 80-byte lines, %ld runs of each, by turns\n",
              megabytes, runs);
  std::printf("caller's bytes       %8zu a run; largest transcript %lld bytes\n", bytes,
              static_cast<long long>(recorded_size));
  std::printf("without transcript   %8.1f MB/s median (min %.1f, max %.1f)\n", a.median / 1e6,
              a.min / 1e6, a.max / 1e6);
  std::printf("with transcript      %8.1f MB/s median (min %.1f, max %.1f)\n", b.median / 1e6,
              b.min / 1e6, b.max / 1e6);
  std::printf("CPU without           %7.2f s median (min %.2f, max %.2f)\n", ca.median, ca.min,
              ca.max);
  std::printf("CPU with              %7.2f s median (min %.2f, max %.2f)\n", cb.median, cb.min,
              cb.max);
  std::printf("ratio                %8.2f of the rate without; CPU %.2f of the time without\n",
              ratio, cb.median / ca.median);
  std::printf("target               at least 0.9: %s\n", ratio >= 0.9 ? "met" : "NOT met");
  return 0;
}
