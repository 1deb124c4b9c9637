/*
 * Filters a received telnet stream in one pass and keeps no state between calls, so a command cut
 * off at the end is simply dropped.
 */
#include "harness/telnet_stream.h"

#include <cstdint>

namespace korvash::testing {

std::string TelnetData(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b != 0xFF) {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) break;
    const uint8_t command = static_cast<uint8_t>(text[++i]);
    if (command == 0xFF) {
      out += '\xFF';
    } else if (command >= 0xFB && command <= 0xFE) {
      ++i;  // WILL, WONT, DO, DONT and the option
    } else if (command == 0xFA) {
      // Skips a subnegotiation: i lands on the last byte of its end mark, and the loop steps past
      // it.
      size_t end = text.find("\xFF\xF0", i);
      i = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return out;
}

}  // namespace korvash::testing
