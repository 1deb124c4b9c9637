// What the operator's terminal needs beyond the bytes the program sends it.
//
// The DOS screen driver put the cursor home when it cleared the whole
// screen; an xterm-like terminal leaves it where it was.  LocalScreen passes
// the console's output through unchanged except that a clear of the whole
// screen (ESC [2J) is followed by a home move (ESC [H).  It also follows
// whether the cursor stands at the start of an empty line, so that the
// program can leave the terminal as the operator's shell expects it:
// attributes reset and the cursor at the start of a fresh line (Closing()),
// and a message of its own put on a line of its own (FreshLine()).
//
// Escape sequences may be split anywhere between calls.  Pure: no I/O.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

class LocalScreen {
 public:
  // Appends `text` to `out`, with the home moves added.
  void Pass(std::string_view text, std::string& out);

  // The bytes that end the program's use of the screen.
  std::string Closing();
  // CR LF when the cursor may stand on a line that holds text, else nothing.
  std::string FreshLine();

  // Another program wrote to the terminal: the cursor may stand anywhere.
  void CursorMoved() { line_used_ = true; }

  // Whether the cursor is known to stand at the start of an empty line.
  bool AtFreshLine() const { return !line_used_; }

  // Whether the output passed so far ends inside an escape sequence, and
  // how many bytes at the start of `text` (output still to pass) end it: 0
  // when none is open, all of them when they do not end it.
  bool InSequence() const { return state_ != State::kText; }
  size_t OpenSequenceLength(std::string_view text) const;

 private:
  enum class State { kText, kEscape, kCsi };

  // Follows the cursor over text without escapes.
  void Text(std::string_view text);
  void EndSequence(char final_byte);

  State state_ = State::kText;
  std::string parameters_;  // of the CSI sequence being read
  bool line_used_ = false;  // the cursor's line may hold text, or the cursor is not at its start
  bool saved_line_used_ = false;
};

}  // namespace korvash
