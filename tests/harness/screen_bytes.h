// The bytes that tests of the output layer expect, spelled once.
#pragma once

#include <string>

namespace korvash::testing {

inline const std::string kEsc = "\x1b";

// ^C followed by a character: a colour code.
inline std::string C(char c) {
  return std::string("\x03") + c;
}

// A clear of the whole screen as the operator's console gets it: followed by
// a home move, which the caller's bytes never hold.
inline const std::string kConsoleClear = "\x1b[2J\x1b[H";
// The console's last bytes when the session's text ended at the start of a
// fresh line: the attributes reset for the operator's shell.
inline const std::string kConsoleEnd = "\x1b[0m";

// The caller's bytes as the console gets them: a home move after every
// clear of the whole screen.
inline std::string AsOnConsole(std::string text) {
  const std::string clear = "\x1b[2J";
  for (size_t at = text.find(clear); at != std::string::npos; at = text.find(clear, at)) {
    text.insert(at + clear.size(), "\x1b[H");
    at += clear.size();
  }
  return text;
}

// How many times `what` stands in `text` (overlapping ones counted).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What EraseChars(n) writes.
inline std::string Erased(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "\b \b";
  return text;
}

}  // namespace korvash::testing
