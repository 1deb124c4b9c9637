// Fills a command line template with arbitrary values.  The input is nine
// values (at most four bytes each, cut at a newline) followed by the
// template.  The result must equal a second, plainer reading of the rule:
// for each tag in turn, cut the line at every occurrence, scanning from the
// left without overlaps, and join the pieces with the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/protocol_command.h"

using korvash::PlaceholderValues;

namespace {

constexpr size_t kValueLimit = 4;
constexpr size_t kLineLimit = 256;

std::string Plain(std::string line, const PlaceholderValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string tag = "%" + std::to_string(i + 1);
    std::string joined;
    size_t from = 0;
    for (;;) {
      size_t at = line.find(tag, from);
      joined.append(line, from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      joined += values[i];
      from = at + tag.size();
    }
    line = std::move(joined);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  PlaceholderValues values;
  for (std::string& value : values) {
    size_t end = input.find('\n');
    std::string_view piece = input.substr(0, end);
    value = std::string(piece.substr(0, kValueLimit));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  std::string line(input.substr(0, kLineLimit));
  const std::string expected = Plain(line, values);
  korvash::ExpandPlaceholders(line, values);
  if (line != expected) std::abort();
  return 0;
}
