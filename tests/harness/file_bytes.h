// A whole file's bytes, read and written in one call, for tests that set up
// folders on the real disk and look at what a command left in them.
#pragma once

#include <string>
#include <string_view>

namespace korvash::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadWhole(const std::string& path);

// Makes or replaces the file with `bytes`; throws when it cannot be written.
void WriteWhole(const std::string& path, std::string_view bytes);

}  // namespace korvash::testing
