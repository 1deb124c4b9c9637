// What a libvterm model of the console may be fed safely.
//
// libvterm 0.1.4 writes past its arguments' array for a control sequence
// (CSI) with more than 16 arguments, which the caller's text can hold.
// VtermGuard passes a console stream (code page 437, before it is turned
// into UTF-8) with such sequences, and any longer than 64 bytes, left out
// whole; everything else goes through as it is, in order.  REP (CSI ... b)
// is left out too: libvterm 0.1.4 repeats the character before it for ever
// when there is none, and ANSI.SYS never knew REP, so the PC's screen
// ignored it.  A sequence is
// held back until it is complete.  A control byte inside a sequence goes
// out at once (a terminal acts on it there), an ESC cancels the sequence,
// and any other byte that cannot stand in one ends it as text.  Pure: no
// I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvash {

class VtermGuard {
 public:
  static constexpr size_t kMostArguments = 16;
  static constexpr size_t kLongestSequence = 64;

  // Whether a complete escape sequence is REP, which no model is fed.
  static bool IsRepeat(std::string_view sequence) {
    return sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'b';
  }

  // Appends what may be fed of `cp437` to `out`.
  void Pass(std::string_view cp437, std::string& out);

 private:
  enum class State { kGround, kEscape, kCsi };
  State state_ = State::kGround;
  std::string held_;  // the sequence begun and not yet complete
  size_t separators_ = 0;
};

}  // namespace korvash
