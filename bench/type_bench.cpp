// TYPE throughput: a 10 MB text file typed in a local session (no paging)
// to the console's pseudo-terminal, in bytes per second, beside `cat` of the
// same file into the same kind of pseudo-terminal in the same run.  The
// figure to reach is at least half of cat's rate.
//
//   type_bench [--megabytes N] [--runs N] [--before PROGRAM] [--program PROGRAM]
//
// (defaults 10 and 3; min / median / max of the runs).  --before measures
// another build of the program in the same runs, taking turns with this one;
// --program measures another build in this one's place.
#include <cstdio>
#include <fstream>
#include <string>

#include "file_bench.h"
#include "startup/start.h"
#include "text_file.h"

using namespace korvash;
using namespace korvash::bench;

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long runs = Option(argc, argv, "--runs", 3);
  const char* before = TextOption(argc, argv, "--before");
  const char* program_option = TextOption(argc, argv, "--program");
  const std::string program = program_option != nullptr ? program_option : KORVASH_BINARY;
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "type_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  testing::HostFixture host;
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  const std::string file = host.host_dir() + "/FILES/BIG.TXT";
  WriteTextFile(file, megabytes);

  // One TYPE of the file by `binary`: bytes a second, or a negative figure.
  size_t type_bytes = 0, cat_bytes = 0;
  auto type = [&](const std::string& binary) -> double {
    const std::optional<Drained> typed =
        TimeCommand(host, binary, "type_bench", "type c:\\files\\big.txt\r", kLastLine);
    if (!typed) return -1;
    if (!typed->seen) {
      std::fprintf(stderr, "type_bench: the last line of the file never arrived\n");
      return -1;
    }
    type_bytes = typed->bytes;
    return static_cast<double>(typed->bytes) / typed->seconds;
  };

  Turns turns;
  for (long run = 0; run < runs; ++run) {
    if (before != nullptr) {
      const double rate = type(before);
      if (rate < 0) return 1;
      turns.before.push_back(rate);
    }
    const double rate = type(program);
    if (rate < 0) return 1;
    turns.build.push_back(rate);

    const Drained catted = TimeReference(host, {"/bin/cat", file});
    cat_bytes = catted.bytes;
    turns.reference.push_back(static_cast<double>(catted.bytes) / catted.seconds);
  }

  std::printf(
      "TYPE of %ld MB of 80-byte lines, %ld runs by turns (%zu bytes on the console, cat %zu)\n",
      megabytes, runs, type_bytes, cat_bytes);
  turns.Print("MB/s", 1e-6, true, "cat", "the build before");
  const double ratio = Median(turns.build) / Median(turns.reference);
  std::printf("median rate          %8.2f of cat\n", ratio);
  std::printf("target               at least 0.5 of cat: %s\n", ratio >= 0.5 ? "met" : "NOT met");
  return 0;
}
