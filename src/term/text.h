// The rule line.
#pragma once

namespace korvash {

struct Node;

// A rule of `length` characters 196 in the caller's rule colour, then the
// normal colour; a new line only on a plain terminal.
void RuleLine(Node& s, int length);

}  // namespace korvash
