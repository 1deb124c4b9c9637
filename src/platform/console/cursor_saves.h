// The console saves and restores the cursor the ANSI.SYS way (ESC [ s and
// ESC [ u), which xterm and its kind take as DEC's ESC 7 and ESC 8 (the
// place, the attributes and the character set) but libvterm does not know
// at all.  A terminal model of the console's output is fed the bytes
// through this, which writes DEC's forms for them, across pieces of any
// size.  Pure.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

class CursorSaveTranslator {
 public:
  // Appends `in` to `out` with ESC [ s as ESC 7 and ESC [ u as ESC 8.  An
  // ESC or ESC [ at the end of `in` is held until the next piece tells what
  // it starts.
  void Translate(std::string_view in, std::string& out);

 private:
  enum class State { kText, kEscape, kBracket } state_ = State::kText;
};

}  // namespace korvash
