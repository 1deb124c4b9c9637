/*
 * Moves whole files in binary mode, so no byte is translated; a file that cannot be opened reads
 * as an empty string but makes a write throw.
 */
#include "harness/file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvash::testing {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace korvash::testing
