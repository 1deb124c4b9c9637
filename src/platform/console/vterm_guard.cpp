#include "platform/console/vterm_guard.h"

namespace korvash {

namespace {
constexpr char kEsc = '\x1b';
}  // namespace

void VtermGuard::Pass(std::string_view cp437, std::string& out) {
  size_t at = 0;
  while (at < cp437.size()) {
    if (state_ == State::kGround) {
      const size_t esc = cp437.find(kEsc, at);
      const size_t end = esc == std::string_view::npos ? cp437.size() : esc;
      out.append(cp437.substr(at, end - at));
      at = end;
      if (at == cp437.size()) break;
      state_ = State::kEscape;
      held_.assign(1, kEsc);
      separators_ = 0;
      ++at;
      continue;
    }
    const char c = cp437[at++];
    const auto byte = static_cast<unsigned char>(c);
    if (c == kEsc) {
      // Another sequence begins; the one held is cancelled.
      state_ = State::kEscape;
      held_.assign(1, kEsc);
      separators_ = 0;
      continue;
    }
    if (state_ == State::kEscape) {
      if (c == '[') {
        state_ = State::kCsi;
        held_ += c;
      } else {
        // Any other escape: libvterm takes it as it comes.
        out += held_;
        out += c;
        state_ = State::kGround;
      }
      continue;
    }
    // In a control sequence.
    if (byte >= 0x20 && byte <= 0x3F) {
      if (c == ';' || c == ':') ++separators_;
      held_ += c;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      held_ += c;
      if (separators_ < kMostArguments && held_.size() <= kLongestSequence && !IsRepeat(held_)) {
        out += held_;
      }
      state_ = State::kGround;
    } else if (byte < 0x20) {
      out += c;  // a control acts inside a sequence
    } else {
      state_ = State::kGround;  // the sequence is dropped; the byte is text
      out += c;
    }
  }
}

}  // namespace korvash
