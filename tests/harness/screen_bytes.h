// The bytes that tests of the output layer expect, spelled once.
#pragma once

#include <string>

namespace korvash::testing {

inline const std::string kEsc = "\x1b";

// ^C followed by a character: a colour code.
inline std::string C(char c) {
  return std::string("\x03") + c;
}

// What EraseChars(n) writes.
inline std::string Erased(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "\b \b";
  return text;
}

}  // namespace korvash::testing
