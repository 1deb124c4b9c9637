// DOOR32.SYS files of any content: the parser either takes the comm type
// (0, 1 or 2), the handle and a node of 0 or more, or says what is wrong;
// lines after the eleventh never change what it takes, and a message never
// carries a control character of the file's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/door32.h"

using korvash::Door32Drop;
using korvash::ParseDoor32Sys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto drop = ParseDoor32Sys(text);
  if (drop.is_error()) {
    for (char c : drop.error().message()) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    return 0;
  }
  const Door32Drop& got = drop.value();
  const int comm = static_cast<int>(got.comm);
  if (comm < 0 || comm > 2 || got.node < 0) std::abort();
  if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    auto longer = ParseDoor32Sys(std::string(text) + "more\r\n");
    if (longer.is_error() || !(longer.value() == got)) std::abort();
  }
  return 0;
}
