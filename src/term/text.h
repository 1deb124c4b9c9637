// Number and colour-code texts, and the rule line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvash {

struct Node;

// Decimal digits, no leading blank (a minus sign for a negative number).
std::string IntText(int16_t value);
std::string LongText(int32_t value);
// The digits right-aligned in `width` columns; a longer number is kept whole.
std::string FormatNumber(int width, int64_t value);
// A rule of `length` characters 196 in the caller's rule colour, then the
// normal colour; a new line only on a plain terminal.
void RuleLine(Node& s, int length);

// A text of the program written with "^C" for the colour-code byte:
// CodedText("^C1Name") is the byte 3, "1" and "Name".
std::string CodedText(std::string_view text);

}  // namespace korvash
