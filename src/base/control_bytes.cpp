/*
 * Copies the text, then overwrites seven control bytes in place with blanks, so the result keeps
 * the input's length.
 */
#include "base/control_bytes.h"

namespace korvash {

std::string BlankControlBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '\x00':
      case '\x07':
      case '\x08':
      case '\x09':
      case '\x0A':
      case '\x0D':
      case '\x1B':
        c = ' ';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace korvash
