#include "platform/console/local_screen.h"

namespace korvash {

namespace {

constexpr char kEsc = '\x1b';
// Longer parameter texts are no sequence the screen needs to know.
constexpr size_t kMaxParameters = 16;

bool MovesTheCursor(unsigned char byte) {
  // The bell and backspace leave an empty line empty; every other byte
  // shows a character (a picture glyph for most controls) or moves on.
  return byte != 0x07 && byte != 0x08;
}

}  // namespace

void LocalScreen::Text(std::string_view text) {
  // Only the part after the last line feed decides; in it, the first
  // character that moves the cursor.
  const size_t feed = text.rfind('\n');
  if (feed != std::string_view::npos) {
    line_used_ = false;
    text.remove_prefix(feed + 1);
  }
  if (line_used_) return;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\r' && MovesTheCursor(byte)) {
      line_used_ = true;
      return;
    }
  }
}

void LocalScreen::Pass(std::string_view text, std::string& out) {
  size_t copied = 0;  // text before this has been appended
  for (size_t i = 0; i < text.size(); ++i) {
    if (state_ == State::kText && text[i] != kEsc) {
      // Text up to the next sequence at once: only what follows its last
      // line feed tells whether the cursor's line holds anything.
      size_t end = text.find(kEsc, i);
      if (end == std::string_view::npos) end = text.size();
      std::string_view run = text.substr(i, end - i);
      size_t line_feed = run.rfind('\n');
      if (line_feed != std::string_view::npos) {
        line_used_ = false;
        run.remove_prefix(line_feed + 1);
      }
      for (char byte : run) {
        if (byte != '\r' && MovesTheCursor(static_cast<unsigned char>(byte))) {
          line_used_ = true;
          break;
        }
      }
      i = end - 1;
      continue;
    }
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText: {
        // Plain text up to the next escape in one step.
        const size_t escape = text.find(kEsc, i);
        const size_t end = escape == std::string_view::npos ? text.size() : escape;
        Text(text.substr(i, end - i));
        i = end;
        if (escape != std::string_view::npos) state_ = State::kEscape;
        break;
      }
      case State::kEscape:
        state_ = State::kText;
        if (byte == '[') {
          state_ = State::kCsi;
          parameters_.clear();
        } else if (byte == '7') {
          saved_line_used_ = line_used_;
        } else if (byte == '8') {
          line_used_ = saved_line_used_;
        } else if (byte == kEsc) {
          state_ = State::kEscape;
        } else {
          line_used_ = true;  // something the screen may act on in any way
        }
        break;
      case State::kCsi:
        if (byte >= 0x20 && byte <= 0x3F) {
          if (parameters_.size() < kMaxParameters) parameters_ += c;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          state_ = State::kText;
          if (byte == 'J' && parameters_ == "2") {
            out.append(text.substr(copied, i + 1 - copied));
            out += "\x1b[H";
            copied = i + 1;
          }
          EndSequence(c);
        } else {
          // A control or a code page 437 character ends the sequence on a
          // terminal; it counts as text.
          state_ = byte == kEsc ? State::kEscape : State::kText;
          line_used_ = true;
        }
        break;
    }
  }
  out.append(text.substr(copied));
}

size_t LocalScreen::OpenSequenceLength(std::string_view text) const {
  State state = state_;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (state) {
      case State::kText:
        return i;
      case State::kEscape:
        if (byte == '[') {
          state = State::kCsi;
        } else if (byte != kEsc) {
          return i + 1;
        }
        break;
      case State::kCsi:
        if (byte >= 0x20 && byte <= 0x3F) break;
        // An ESC starts the next sequence; anything else ends this one.
        return byte == kEsc ? i : i + 1;
    }
  }
  return state == State::kText ? 0 : text.size();
}

void LocalScreen::EndSequence(char final_byte) {
  switch (final_byte) {
    case 'J':
      // The whole screen cleared and the cursor home: an empty line.
      if (parameters_ == "2") {
        line_used_ = false;
      } else {
        line_used_ = true;
      }
      break;
    case 's':
      saved_line_used_ = line_used_;
      break;
    case 'u':
      line_used_ = saved_line_used_;
      break;
    case 'm':
    case 'h':
    case 'l':
      break;  // attributes and modes: the cursor stays
    default:
      line_used_ = true;  // a cursor move or an erase: wherever it leaves the cursor
      break;
  }
}

std::string LocalScreen::FreshLine() {
  if (state_ != State::kText) {
    // A sequence left unfinished: the next ESC ends it on the terminal.
    state_ = State::kText;
    line_used_ = true;
  }
  if (!line_used_) return {};
  line_used_ = false;
  return "\r\n";
}

std::string LocalScreen::Closing() {
  std::string closing = "\x1b[0m";
  if (state_ != State::kText) line_used_ = true;
  state_ = State::kText;
  closing += FreshLine();
  return closing;
}

}  // namespace korvash
