// DIR of a directory of 10,000 files in a local session (no paging), from
// the command to the pause after the listing on the console's
// pseudo-terminal, beside `ls -l` of the same directory into the same kind
// of pseudo-terminal in the same run.  The figure to reach is within 3 times
// of ls.
//
//   dir_bench [--files N] [--runs N] [--before PROGRAM]
//
// (defaults 10000 and 3; the best run of each).  --before measures another
// build of the program in the same runs, taking turns with this one, so that
// a change can be compared on the same state of the machine.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "file_bench.h"
#include "startup/start.h"

using namespace korvash;
using namespace korvash::bench;

int main(int argc, char** argv) {
  const long files = Option(argc, argv, "--files", 10000);
  const long runs = Option(argc, argv, "--runs", 3);
  const char* before = TextOption(argc, argv, "--before");
  if (files <= 0 || runs <= 0) {
    std::fprintf(stderr, "dir_bench: --files and --runs want positive numbers\n");
    return 2;
  }
  testing::HostFixture host;
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  const std::string folder = host.host_dir() + "/MANY";
  if (::mkdir(folder.c_str(), 0777) != 0) {
    std::fprintf(stderr, "dir_bench: cannot make %s\n", folder.c_str());
    return 1;
  }
  for (long i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/F%07ld.TXT", i);
    std::ofstream(folder + name) << "file " << i << "\r\n";
  }

  // One DIR of the folder by `binary`: the seconds, or a negative figure.
  size_t dir_bytes = 0, ls_bytes = 0;
  auto list = [&](const std::string& binary) -> double {
    const std::optional<Drained> listed =
        TimeCommand(host, binary, "dir_bench", "dir c:\\many\r", "[Press any key]");
    if (!listed) return -1;
    if (!listed->seen) {
      std::fprintf(stderr, "dir_bench: the pause after the listing never came\n");
      return -1;
    }
    dir_bytes = listed->bytes;
    return listed->seconds;
  };

  double best_dir = 1e9, best_ls = 1e9, best_before = 1e9;
  for (long run = 0; run < runs; ++run) {
    if (before != nullptr) {
      const double seconds = list(before);
      if (seconds < 0) return 1;
      best_before = std::min(best_before, seconds);
    }
    const double seconds = list(KORVASH_BINARY);
    if (seconds < 0) return 1;
    best_dir = std::min(best_dir, seconds);

    const Drained shown = TimeReference(host, {"/bin/ls", "-l", folder});
    ls_bytes = shown.bytes;
    best_ls = std::min(best_ls, shown.seconds);
  }

  const double ratio = best_dir / best_ls;
  std::printf("directory            %8ld files, %ld runs, best of each\n", files, runs);
  std::printf("korvash DIR          %8.1f ms  (%zu bytes on the console)\n", best_dir * 1e3,
              dir_bytes);
  std::printf("ls -l                %8.1f ms  (%zu bytes on the terminal)\n", best_ls * 1e3,
              ls_bytes);
  if (before != nullptr) {
    std::printf("before (%s) %8.1f ms; this build %.2f times that\n", before, best_before * 1e3,
                best_dir / best_before);
  }
  std::printf("ratio                %8.2f times ls\n", ratio);
  std::printf("target               within 3 times ls: %s\n", ratio <= 3 ? "met" : "NOT met");
  return 0;
}
