// The big text file that the TYPE benchmarks type: lines of printable
// characters and CR LF (80 bytes unless told), then a last line that marks
// its end.
#pragma once

#include <fstream>
#include <string>

namespace korvash::bench {

inline constexpr char kLastLine[] = "=== the last line of the file ===";

// Writes about `megabytes` million bytes of lines of `line_length` bytes
// (CR LF included) to `path`, then kLastLine.
inline void WriteTextFile(const std::string& path, long megabytes, int line_length = 80) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < line_length - 2; ++i) line += static_cast<char>('!' + (i * 7) % 90);
  line += "\r\n";
  const size_t total = static_cast<size_t>(megabytes) * 1000 * 1000;
  for (size_t written = 0; written < total; written += line.size()) out << line;
  out << kLastLine << "\r\n";
}

}  // namespace korvash::bench
