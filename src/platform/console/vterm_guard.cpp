#include "platform/console/vterm_guard.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>

#include "base/cp437.h"

namespace korvash {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBell = '\x07';
// libvterm takes its input in pieces of this size.
constexpr size_t kFeedPiece = 4096;

class StringSink final : public VtermGuard::Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void Text(std::string_view cp437) override { out_.append(cp437); }
  void Sequence(std::string_view sequence) override { out_.append(sequence); }

 private:
  std::string& out_;
};

bool StartsString(char c) {
  return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

}  // namespace

void VtermGuard::Begin() {
  state_ = State::kEscape;
  held_.assign(1, kEsc);
  separators_ = 0;
  too_long_ = false;
}

void VtermGuard::Complete(Sink& sink) {
  state_ = State::kGround;
  if (too_long_ || separators_ >= kMostArguments) return;
  // REP, which no model is fed.
  if (held_.size() >= 3 && held_[1] == '[' && held_.back() == 'b') return;
  // A character set's designation (ESC ( 0 and the like), which no model
  // is fed either.
  if (held_.size() >= 3 && held_[1] >= '(' && held_[1] <= '/') return;
  if (held_ == "\x1b[s") {
    sink.Sequence(
        "\x1b"
        "7");
  } else if (held_ == "\x1b[u") {
    sink.Sequence(
        "\x1b"
        "8");
  } else {
    sink.Sequence(held_);
  }
}

void VtermGuard::Pass(std::string_view cp437, Sink& sink) {
  size_t at = 0;
  while (at < cp437.size()) {
    if (state_ == State::kGround) {
      const size_t esc = cp437.find(kEsc, at);
      const size_t end = esc == std::string_view::npos ? cp437.size() : esc;
      if (end > at) sink.Text(cp437.substr(at, end - at));
      if (end == cp437.size()) break;
      Begin();
      at = end + 1;
      continue;
    }
    const char c = cp437[at++];
    const auto byte = static_cast<uint8_t>(c);
    if (state_ == State::kString) {
      if (c == kBell) state_ = State::kGround;
      if (c == kEsc) state_ = State::kStringEscape;
      continue;  // nothing of a string is fed
    }
    if (state_ == State::kStringEscape) {
      if (c == '\\') {
        state_ = State::kGround;
        continue;
      }
      Begin();  // the ESC that ended the string begins a sequence
    }
    if (c == kEsc) {
      Begin();  // the sequence held is cancelled
      continue;
    }
    if (byte < 0x20) {
      sink.Text(cp437.substr(at - 1, 1));  // a control acts inside a sequence
      continue;
    }
    if (state_ == State::kEscape && (c == '[' || StartsString(c))) {
      // libvterm 0.1.4 takes ESC [ as a CSI, and ESC ] and the like as a
      // string, after intermediates too; a CSI after intermediates, which
      // no terminal of the PC's knew, is left out.
      if (held_.size() > 1) too_long_ = true;
      state_ = c == '[' ? State::kCsi : State::kString;
      held_ += c;
      continue;
    }
    // The bytes that stand inside the sequence (intermediates after an ESC;
    // arguments and intermediates in a CSI), then the one that ends it.
    const uint8_t last_inside = state_ == State::kEscape ? 0x2F : 0x3F;
    const uint8_t first_final = state_ == State::kEscape ? 0x30 : 0x40;
    if (byte > 0x7E) {
      state_ = State::kGround;  // the sequence is dropped; the byte is text
      sink.Text(cp437.substr(at - 1, 1));
      continue;
    }
    if (held_.size() < kLongestSequence) {
      held_ += c;
    } else {
      too_long_ = true;
    }
    if (byte <= last_inside) {
      if (c == ';' || c == ':') ++separators_;
    } else if (byte >= first_final) {
      Complete(sink);
    }
  }
}

void VtermGuard::Pass(std::string_view cp437, std::string& out) {
  StringSink sink(out);
  Pass(cp437, sink);
}

void VtermGuard::Feed(VTerm* vt, std::string_view cp437) {
  passed_.clear();
  Pass(cp437, passed_);
  utf8_.clear();
  cp437::AppendScreenUtf8(passed_, utf8_);
  WriteToTerminalModel(vt, utf8_);
}

void WriteToTerminalModel(VTerm* vt, std::string_view utf8) {
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = std::min(at + kFeedPiece, utf8.size());
    // libvterm reads a character cut between two pieces as two bad ones.
    while (end < utf8.size() && end > at + 1 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80)
      --end;
    vterm_input_write(vt, utf8.data() + at, end - at);
    at = end;
  }
}

}  // namespace korvash
