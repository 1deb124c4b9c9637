// DIR of a directory of 10,000 files in a local session (no paging), from
// the command to the pause after the listing on the console's
// pseudo-terminal, beside `ls -l` of the same directory into the same kind
// of pseudo-terminal in the same run.  The figure to reach is within 3 times
// of ls.
//
//   dir_bench [--files N] [--runs N] [--before PROGRAM] [--program PROGRAM]
//
// (defaults 10000 and 3; min / median / max of the runs).  --before measures
// another build of the program in the same runs, taking turns with this one,
// so that a change can be compared on the same state of the machine;
// --program measures another build in this one's place.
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
  const char* program_option = TextOption(argc, argv, "--program");
  const std::string program = program_option != nullptr ? program_option : KORVASH_BINARY;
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

  Turns turns;
  for (long run = 0; run < runs; ++run) {
    if (before != nullptr) {
      const double seconds = list(before);
      if (seconds < 0) return 1;
      turns.before.push_back(seconds);
    }
    const double seconds = list(program);
    if (seconds < 0) return 1;
    turns.build.push_back(seconds);

    const Drained shown = TimeReference(host, {"/bin/ls", "-l", folder});
    ls_bytes = shown.bytes;
    turns.reference.push_back(shown.seconds);
  }

  std::printf("DIR of %ld files, %ld runs by turns (%zu bytes on the console, ls %zu)\n", files,
              runs, dir_bytes, ls_bytes);
  turns.Print("ms", 1e3, false, "ls -l", "the build before");
  const double ratio = Median(turns.build) / Median(turns.reference);
  std::printf("median time          %8.2f times ls\n", ratio);
  std::printf("target               within 3 times ls: %s\n", ratio <= 3 ? "met" : "NOT met");
  return 0;
}
