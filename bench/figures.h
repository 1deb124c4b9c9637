// How the benchmarks sum up their runs: the median, and min / median / max.
#pragma once

#include <algorithm>
#include <vector>

namespace korvash::bench {

// The middle value (the upper one of an even count), 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

// The least, middle (as Median) and greatest of at least one value.
inline Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace korvash::bench
