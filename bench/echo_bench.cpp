// Echo latency of a remote session: the time from a key sent on the
// caller's socket to its echo coming back, median over many keys, beside the
// same round trip through `cat` on a socket pair, the two taken in turns
// of 50 keys.  The figures to reach: the median within 3 times cat's and
// under 1 ms.
//
//   echo_bench [--keys N] [--clock-file 1]     (default 1000 keys, system clock)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

using Micros = std::chrono::duration<double, std::micro>;

// Sends `key` on `fd` and waits until `echo` has come back; the time taken,
// or a negative number when it did not come.
double RoundTrip(RemoteChild& remote, std::string_view key, std::string_view echo) {
  std::string seen;
  const auto start = Clock::now();
  WriteAll(remote.caller, key);
  if (!CallerReadUntil(remote, seen, echo, start + std::chrono::seconds(2))) return -1;
  return Micros(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long keys = Option(argc, argv, "--keys", 1000);
  if (keys <= 0) {
    std::fprintf(stderr, "echo_bench: --keys wants a positive number\n");
    return 2;
  }
  testing::HostFixture host(RemoteHost());
  RemoteChild korvash = SpawnRemote(host, "fd", Option(argc, argv, "--clock-file", 0) != 0);
  if (!ReachPrompt(korvash, host, "echo_bench")) return 1;

  Cat cat;
  if (!StartCat(cat)) {
    std::fprintf(stderr, "echo_bench: cannot start /bin/cat\n");
    EndRemote(korvash);
    return 1;
  }

  // A letter, then a backspace that takes it away again: the line never
  // fills, and each key has its echo.  The keys go in blocks, one to the
  // program and one through cat by turns, so that both see the machine in
  // the same state while each stays as busy as a typing caller keeps it.
  constexpr long kBlock = 50;
  std::vector<double> korvash_times, cat_times;
  long lost = 0;
  for (long first = 0; first < keys; first += kBlock) {
    const long last = std::min(keys, first + kBlock);
    for (long i = first; i < last; ++i) {
      const bool letter = i % 2 == 0;
      double t = letter ? RoundTrip(korvash, "a", "a") : RoundTrip(korvash, "\b", "\b \b");
      if (t < 0) {
        ++lost;
      } else {
        korvash_times.push_back(t);
      }
    }
    for (long i = first; i < last; ++i) {
      const char* byte = i % 2 ? "b" : "a";
      if (double c = RoundTrip(cat.pipe, byte, byte); c >= 0) cat_times.push_back(c);
    }
  }
  EndRemote(korvash);
  EndCat(cat);

  const double ours = Median(korvash_times);
  const double theirs = Median(cat_times);
  std::printf("keys                     %8ld (%ld without an echo)\n", keys, lost);
  std::printf(
      "korvash key to echo      %8.1f us median, %8.1f us worst\n", ours,
      korvash_times.empty() ? 0.0 : *std::max_element(korvash_times.begin(), korvash_times.end()));
  std::printf("cat on a socket pair     %8.1f us median\n", theirs);
  const bool met = lost == 0 && ours < 1000.0 && theirs > 0 && ours <= 3 * theirs;
  std::printf("ratio                    %8.2f x cat\n", theirs > 0 ? ours / theirs : 0.0);
  std::printf("target                   within 3x cat and under 1 ms: %s\n",
              met ? "met" : "NOT met");
  return 0;
}
