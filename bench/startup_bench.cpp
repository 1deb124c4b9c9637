// Start-up time: from the start of the program to the last byte of the
// password prompt on its console, beside `true` started the same way (to its
// end), the median of N runs each.  The figure to reach is under 10 ms.
//
//   startup_bench [--runs N]     (default 25)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_pty.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = Option(argc, argv, "--runs", 25);
  if (runs <= 0) {
    std::fprintf(stderr, "startup_bench: --runs wants a positive number\n");
    return 2;
  }
  testing::HostFixture host;
  const std::vector<std::string> env = SessionEnvironment(host);

  std::vector<double> korvash_ms, true_ms;
  for (long i = 0; i < runs; ++i) {
    std::string seen;
    const auto start = Clock::now();
    PtyChild child = SpawnOnPty({KORVASH_BINARY, "0"}, host.host_dir(), env);
    bool prompted = ReadUntil(child.master, seen,
                              "Korvash System Password: ", start + std::chrono::seconds(10));
    const auto end = Clock::now();
    EndChild(child, std::chrono::seconds(2));
    if (!prompted) {
      std::fprintf(stderr, "startup_bench: run %ld showed no password prompt\n", i + 1);
      return 1;
    }
    korvash_ms.push_back(Milliseconds(end - start));

    std::string nothing;
    const auto true_start = Clock::now();
    PtyChild truth = SpawnOnPty({"/bin/true"}, host.host_dir(), env);
    // `true` writes nothing: its terminal reports the end once it has gone.
    ReadUntil(truth.master, nothing, "", true_start + std::chrono::seconds(10));
    const auto true_end = Clock::now();
    EndChild(truth, std::chrono::seconds(1));
    true_ms.push_back(Milliseconds(true_end - true_start));
  }

  std::printf("runs                 %8ld\n", runs);
  std::printf("korvash to prompt    %8.2f ms median  (fastest %.2f, slowest %.2f)\n",
              Median(korvash_ms), *std::min_element(korvash_ms.begin(), korvash_ms.end()),
              *std::max_element(korvash_ms.begin(), korvash_ms.end()));
  std::printf("true to its end      %8.2f ms median  (fastest %.2f, slowest %.2f)\n",
              Median(true_ms), *std::min_element(true_ms.begin(), true_ms.end()),
              *std::max_element(true_ms.begin(), true_ms.end()));
  std::printf("target               under 10 ms: %s\n",
              Median(korvash_ms) < 10 ? "met" : "NOT met");
  return 0;
}
