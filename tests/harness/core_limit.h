// The core limit a child should start with, for the tests that check the
// program hands its children the limit it started with rather than its
// own 0.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>
#include <sstream>
#include <string>

namespace korvash::testing {

// Sets a soft core limit that a test can tell from 0 and from the hard
// limit, and returns it; none when the hard limit is already 0 (or the
// limit could not be read or set, which fails the test).
inline std::optional<struct rlimit> SetDistinctCoreLimit() {
  struct rlimit start;
  if (::getrlimit(RLIMIT_CORE, &start) != 0) {
    ADD_FAILURE() << "getrlimit RLIMIT_CORE failed";
    return std::nullopt;
  }
  if (start.rlim_max == 0) return std::nullopt;
  start.rlim_cur = start.rlim_max == RLIM_INFINITY ? 1 << 20 : start.rlim_max / 2 + 1;
  if (::setrlimit(RLIMIT_CORE, &start) != 0) {
    ADD_FAILURE() << "setrlimit RLIMIT_CORE failed";
    return std::nullopt;
  }
  return start;
}

// Checks the "core file" line of a child's /proc/self/limits against the
// limit the program started with.
inline void ExpectCoreLimitLine(const std::string& limits_line, const struct rlimit& start) {
  std::istringstream line(limits_line);
  std::string max, core, file, size, soft, hard;
  line >> max >> core >> file >> size >> soft >> hard;
  EXPECT_EQ(soft, std::to_string(start.rlim_cur));
  EXPECT_EQ(hard, start.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(start.rlim_max));
}

}  // namespace korvash::testing
