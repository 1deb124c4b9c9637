// What the caller's charset costs: TYPE of a text of boxes and letters
// (code page 437: a third of its bytes are box-drawing characters, which
// become three bytes of UTF-8 each) to a caller on a socket pair through
// the extended INT 14h interface, with KORVASH_LINE_CHARSET=utf8, beside
// the same session with cp437, by turns; the figure is the file's bytes a
// second, min / median / max over the runs, and the ratio of the two.
//
//   line_charset_bench [--megabytes N] [--runs N]     (defaults 4 and 5)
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

// Lines of 80 bytes: a box's sides and rule around letters, accents
// included, CR LF; then kLastLine.
void WriteBoxFile(const std::string& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::string line = "\xB3 ";
  while (line.size() < 50) line += "Caf\x82 cr\x8Ame ";
  line.resize(50);
  line += " \xB3";
  while (line.size() < 78) line += '\xC4';
  line += "\r\n";
  const size_t total = static_cast<size_t>(megabytes) * 1000 * 1000;
  for (size_t written = 0; written < total; written += line.size()) out << line;
  out << kLastLine << "\r\n";
}

// The file's bytes a second of one TYPE to the caller; 0 on failure.
double TypeWithCharset(const testing::HostFixture& host, const std::string& charset,
                       double file_bytes) {
  RemoteChild remote = SpawnRemote(host, "fd", false, {"KORVASH_LINE_CHARSET=" + charset});
  if (!ReachPrompt(remote, host, "line_charset_bench")) return 0;
  const auto start = Clock::now();
  WriteAll(remote.caller, "type c:\\files\\boxes.txt\r");
  const bool done = DrainUntil(remote.caller, remote.child.master, kLastLine,
                               start + std::chrono::seconds(300)) != 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EndRemote(remote);
  return done ? file_bytes / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 4);
  const long runs = Option(argc, argv, "--runs", 5);
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "line_charset_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  testing::HostFixture host(RemoteHost());
  host.SetRecord("MAIN.CFG", 1, {"PortDriver=2"});
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  const std::string file = host.host_dir() + "/FILES/BOXES.TXT";
  WriteBoxFile(file, megabytes);
  const double size = static_cast<double>(megabytes) * 1e6;
  std::vector<double> utf8, cp437, ratios;
  for (long run = 0; run < runs; ++run) {
    const double converted = TypeWithCharset(host, "utf8", size);
    const double plain = TypeWithCharset(host, "cp437", size);
    if (converted == 0 || plain == 0) {
      std::fprintf(stderr, "line_charset_bench: a run failed\n");
      return 1;
    }
    utf8.push_back(converted / 1e6);
    cp437.push_back(plain / 1e6);
    ratios.push_back(converted / plain);
  }
  const Spread u = SpreadOf(utf8), c = SpreadOf(cp437), r = SpreadOf(ratios);
  std::printf("TYPE of %ld MB of boxed text, extended INT 14h, socket pair, %ld runs by turns\n",
              megabytes, runs);
  std::printf("  utf8           %8.1f / %8.1f / %8.1f MB/s of the file\n", u.min, u.median, u.max);
  std::printf("  cp437          %8.1f / %8.1f / %8.1f MB/s\n", c.min, c.median, c.max);
  std::printf("  ratio          %8.3f / %8.3f / %8.3f of cp437\n", r.min, r.median, r.max);
  return 0;
}
