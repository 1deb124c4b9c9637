// The command line's normalisation and dispatch over arbitrary lines: the
// normal form is idempotent, has no lower-case letter and no trailing
// blank, keeps the length of everything before the trailing blanks, and
// the row found is the first of the table whose test holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/command_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string normal = korvash::NormaliseCommandLine(line);
  if (korvash::NormaliseCommandLine(normal) != normal) std::abort();
  if (!normal.empty() && normal.back() == ' ') std::abort();
  if (normal.size() > line.size()) std::abort();
  for (size_t i = 0; i < normal.size(); ++i) {
    char c = normal[i];
    if (c >= 'a' && c <= 'z') std::abort();
    char original = line[i];
    if (original >= 'a' && original <= 'z') original = static_cast<char>(original - 32);
    if (c != original) std::abort();
  }
  for (size_t i = normal.size(); i < line.size(); ++i) {
    if (line[i] != ' ') std::abort();
  }

  const korvash::CommandRow& found = korvash::FindCommand(normal);
  if (!found.matches(normal)) std::abort();
  for (const korvash::CommandRow& row : korvash::CommandTable()) {
    if (&row == &found) break;
    if (row.matches(normal)) std::abort();
  }

  for (size_t position : {size_t{5}, size_t{6}, size_t{10}}) {
    std::string argument = korvash::CommandArgument(normal, position);
    if (normal.size() >= position) {
      if (argument != normal.substr(position - 1)) std::abort();
    } else if (!argument.empty()) {
      std::abort();
    }
  }
  return 0;
}
