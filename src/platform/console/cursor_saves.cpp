/*
 * A held prefix is kept only as state_, with nothing in `out`, until the next byte decides whether
 * it is rewritten or passed on unchanged.
 */
#include "platform/console/cursor_saves.h"

namespace korvash {

void CursorSaveTranslator::Translate(std::string_view in, std::string& out) {
  // The 2 covers a prefix held from the last piece: after ESC [, a single "1" writes three bytes.
  out.reserve(out.size() + in.size() + 2);
  for (char c : in) {
    switch (state_) {
      case State::kText:
        if (c == '\x1b') {
          state_ = State::kEscape;
        } else {
          out += c;
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kBracket;
        } else {
          out += '\x1b';
          // A second ESC may itself start a save, so it stays held.
          if (c != '\x1b') {
            out += c;
            state_ = State::kText;
          }
        }
        break;
      case State::kBracket:
        if (c == 's' || c == 'u') {
          out += '\x1b';
          out += c == 's' ? '7' : '8';
          state_ = State::kText;
        } else {
          out += "\x1b[";
          if (c == '\x1b') {
            state_ = State::kEscape;
          } else {
            out += c;
            state_ = State::kText;
          }
        }
        break;
    }
  }
}

}  // namespace korvash
