// What the TYPE and DIR benchmarks share: a local session on the demo host
// brought to its prompt, and a pseudo-terminal drained as fast as it can be
// read until a mark has gone past, counting the bytes and the time.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_pty.h"
#include "figures.h"
#include "startup/start.h"

namespace korvash::bench {

struct Drained {
  size_t bytes = 0;
  double seconds = 0;
  bool seen = false;  // the mark arrived (false: the deadline or the end came first)
};

// Reads from `fd` until `mark` has arrived (an empty mark: until the output
// ends), from `start` on.  Only a window of the last bytes is kept, so that
// looking for the mark costs the same however much went before it.
inline Drained Drain(int fd, std::string_view mark, Clock::time_point start,
                     Clock::time_point deadline) {
  Drained result;
  std::string window;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the output: a pty reports EIO once the child has gone.
      result.seen = mark.empty();
      break;
    }
    result.bytes += static_cast<size_t>(n);
    if (mark.empty()) continue;
    window.append(buffer.data(), static_cast<size_t>(n));
    if (window.find(mark) != std::string::npos) {
      result.seen = true;
      break;
    }
    if (window.size() > mark.size()) window.erase(0, window.size() - mark.size());
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// Starts the program (`binary`, by default the one built beside the
// benchmark) for node 0 on a pty of its own and logs in; false (and the
// child ended) when a prompt does not come.
inline bool StartSession(const testing::HostFixture& host, PtyChild& child, const char* name,
                         const std::string& binary = KORVASH_BINARY) {
  child = SpawnOnPty({binary, "0"}, host.host_dir(), SessionEnvironment(host));
  std::string seen;
  if (!ReadUntil(child.master, seen,
                 "Korvash System Password: ", Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "%s: no password prompt\n", name);
    EndChild(child, std::chrono::seconds(2));
    return false;
  }
  WriteAll(child.master, host.password() + "\r");
  if (!ReadUntil(child.master, seen, "Korvash:\\>", Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "%s: no command prompt\n", name);
    EndChild(child, std::chrono::seconds(2));
    return false;
  }
  return true;
}

// Leaves the session: a key for the pause (when the command ends in one),
// then EXIT.
inline void LeaveSession(PtyChild& child, bool after_pause = true) {
  std::string seen;
  if (after_pause) {
    WriteAll(child.master, " ");
    ReadUntil(child.master, seen, "Korvash:\\>", Clock::now() + std::chrono::seconds(30));
  }
  WriteAll(child.master, "exit\r");
  seen.clear();
  ReadUntil(child.master, seen, "Returning you to", Clock::now() + std::chrono::seconds(10));
  EndChild(child, std::chrono::seconds(5));
}

// One command line in a fresh session by `binary`: the console drained from
// the typing of `command` until `mark`; nothing when the session did not
// come to its prompt.
inline std::optional<Drained> TimeCommand(const testing::HostFixture& host,
                                          const std::string& binary, const char* name,
                                          std::string_view command, std::string_view mark,
                                          bool pauses = true) {
  PtyChild korvash;
  if (!StartSession(host, korvash, name, binary)) return std::nullopt;
  const auto start = Clock::now();
  WriteAll(korvash.master, command);
  Drained drained = Drain(korvash.master, mark, start, start + std::chrono::seconds(300));
  LeaveSession(korvash, pauses);
  return drained;
}

// The figures of runs taken by turns: this build's, the build before's
// (when one is measured) and the reference's, one of each per run, printed
// as min / median / max.
struct Turns {
  std::vector<double> build, before, reference;

  // Prints each as min / median / max in `unit` (each figure multiplied by
  // `scale`), then this build's speed over the build before's and over the
  // reference's, run by run; `higher_is_better` says whether the figures
  // are rates (else times), so that a ratio above 1 is faster either way.
  void Print(const char* unit, double scale, bool higher_is_better, const char* reference_name,
             const char* before_name) const {
    auto spread = [&](const char* label, const std::vector<double>& values) {
      const Spread s = SpreadOf(values);
      std::printf("%-18s %9.1f / %9.1f / %9.1f %s\n", label, s.min * scale, s.median * scale,
                  s.max * scale, unit);
    };
    auto ratios = [&](const std::vector<double>& other) {
      std::vector<double> r;
      for (size_t i = 0; i < build.size() && i < other.size(); ++i) {
        r.push_back(higher_is_better ? build[i] / other[i] : other[i] / build[i]);
      }
      return SpreadOf(r);
    };
    spread("this build", build);
    if (!before.empty()) spread(before_name, before);
    spread(reference_name, reference);
    if (!before.empty()) {
      const Spread r = ratios(before);
      std::printf("speed over the build before, run by run: %.3f / %.3f / %.3f\n", r.min, r.median,
                  r.max);
    }
    const Spread r = ratios(reference);
    std::printf("speed over %s, run by run: %.3f / %.3f / %.3f\n", reference_name, r.min, r.median,
                r.max);
  }
};

// The reference: `argv` run on a pseudo-terminal of its own, drained until
// its output ends.
inline Drained TimeReference(const testing::HostFixture& host,
                             const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  PtyChild child = SpawnOnPty(argv, host.host_dir(), SessionEnvironment(host));
  Drained shown = Drain(child.master, "", start, start + std::chrono::seconds(300));
  EndChild(child, std::chrono::seconds(1));
  return shown;
}

}  // namespace korvash::bench
