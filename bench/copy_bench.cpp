// COPY in a local session (no paging): one large file, and a folder of many
// small files by *.*, from the command to the prompt after it, beside `cp`
// of the same files in the same run.  The destination is emptied before
// each run, outside the time.
//
//   copy_bench [--megabytes N] [--files N] [--runs N] [--before PROGRAM] [--program PROGRAM]
//
// (defaults 100, 1000 and 5; min / median / max of the runs).  --before
// measures another build of the program in the same runs, taking turns with
// this one, so that a change can be compared on the same state of the
// machine; --program measures another build in this one's place.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_bench.h"
#include "startup/start.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

// Takes away what a run left in `folder` and makes it anew, empty.
void Empty(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 100);
  const long files = Option(argc, argv, "--files", 1000);
  const long runs = Option(argc, argv, "--runs", 5);
  const char* before = TextOption(argc, argv, "--before");
  const char* program_option = TextOption(argc, argv, "--program");
  const std::string program = program_option != nullptr ? program_option : KORVASH_BINARY;
  if (megabytes <= 0 || files <= 0 || runs <= 0) {
    std::fprintf(stderr, "copy_bench: --megabytes, --files and --runs want positive numbers\n");
    return 2;
  }
  testing::HostFixture host;
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  const std::string big = host.host_dir() + "/FILES/BIG.BIN";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (long i = 0; i < megabytes; ++i) out << block;
  }
  const std::string many = host.host_dir() + "/MANY";
  ::mkdir(many.c_str(), 0777);
  for (long i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/F%05ld.TXT", i);
    std::ofstream(many + name) << "small file number " << i << "\r\n";
  }
  const std::string out = host.host_dir() + "/OUT";

  // One COPY by `binary`: the seconds, or a negative figure.
  auto copy = [&](const std::string& binary, const std::string& line, const std::string& made,
                  long expected) -> double {
    Empty(out);
    const std::optional<Drained> copied =
        TimeCommand(host, binary, "copy_bench", line, "Korvash:\\>", false);
    if (!copied) return -1;
    if (!copied->seen) {
      std::fprintf(stderr, "copy_bench: the prompt after COPY never came\n");
      return -1;
    }
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) count += entry.exists();
    if (count != expected || !std::filesystem::exists(made)) {
      std::fprintf(stderr, "copy_bench: COPY made %ld files of %ld\n", count, expected);
      return -1;
    }
    return copied->seconds;
  };
  auto reference = [&](const std::vector<std::string>& argv) {
    Empty(out);
    return TimeReference(host, argv).seconds;
  };

  Turns large, small;
  for (long run = 0; run < runs; ++run) {
    const std::string big_line = "copy c:\\files\\big.bin c:\\out\r";
    const std::string many_line = "copy c:\\many\\*.* c:\\out\r";
    if (before != nullptr) {
      const double a = copy(before, big_line, out + "/BIG.BIN", 1);
      const double b = copy(before, many_line, out + "/F00000.TXT", files);
      if (a < 0 || b < 0) return 1;
      large.before.push_back(a);
      small.before.push_back(b);
    }
    const double a = copy(program, big_line, out + "/BIG.BIN", 1);
    const double b = copy(program, many_line, out + "/F00000.TXT", files);
    if (a < 0 || b < 0) return 1;
    large.build.push_back(a);
    small.build.push_back(b);
    large.reference.push_back(reference({"/bin/cp", big, out + "/BIG.BIN"}));
    small.reference.push_back(
        reference({"/bin/sh", "-c", "exec /bin/cp \"$0\"/* \"$1\"", many, out}));
  }

  std::printf("COPY of one file of %ld MB, %ld runs by turns\n", megabytes, runs);
  large.Print("ms", 1e3, false, "cp", "the build before");
  std::printf("\nCOPY of %ld files of about 25 bytes by *.*, %ld runs by turns\n", files, runs);
  small.Print("ms", 1e3, false, "cp", "the build before");
  return 0;
}
