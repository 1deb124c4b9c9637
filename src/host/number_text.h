// Numbers written as text, read the way the host's BASIC read them, and the
// colour-code text of a colour number.
//
// Used for the command tail, line 1 of korvash.ctl, the levels of restricted
// menu lines and the numbered input modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvash {

// Reads a decimal number: leading blanks (and tabs and line feeds) skipped,
// an optional sign, digits, an optional decimal point and fraction, an
// optional exponent (E or D, either case, with an optional sign and its
// digits).  Reading stops at the first character that cannot continue the
// number; text with no number at the start gives 0.  A value too large for a
// double is +/-infinity, one too small is 0.
double ReadNumber(std::string_view text);

// The whole number nearest to `value`, half-way cases to the even
// neighbour (2.5 gives 2, 3.5 gives 4, -0.5 gives 0), as BASIC rounded when
// it stored a number as an integer.  Saturates at the limits of int64_t.
int64_t RoundToWhole(double value);

// ReadNumber, then RoundToWhole.  The caller decides what a value outside
// its own range means.
int64_t ReadWholeNumber(std::string_view text);

// The colour-code text of a colour number: the byte 3 followed by the digit
// for 0 to 9, and by the character with code n + 55 for 10 and more (A for
// 10 up to Z for 35, then "[" for 36 and on), taken as an 8-bit code.
std::string ColourCodeText(uint8_t colour);

}  // namespace korvash
