// Texts that come from files other programs write (host records, host
// configuration, and in the end callers) and go to the operator's
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

// The text with every byte that a terminal takes as a control (NUL, bell,
// backspace, tab, line feed, carriage return, escape) turned into a blank,
// so that it cannot move the cursor, start an escape sequence or push
// columns out of line.  Every other byte (colour codes, the PC's picture
// glyphs) stays as it is.
std::string BlankControlBytes(std::string_view text);

}  // namespace korvash
