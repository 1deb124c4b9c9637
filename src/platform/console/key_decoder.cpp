#include "platform/console/key_decoder.h"

#include <array>
#include <optional>

namespace korvash {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kLongestSequence = 32;

// xterm's modifier parameter is 1 + (1 Shift | 2 Alt | 4 Ctrl | 8 Meta).
struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};

Modifiers ModifiersFromParameter(int parameter) {
  Modifiers m;
  if (parameter < 2) return m;
  int bits = parameter - 1;
  m.shift = (bits & 1) != 0;
  m.alt = (bits & (2 | 8)) != 0;
  m.ctrl = (bits & 4) != 0;
  return m;
}

// F1..F12 with the PC's precedence of the shift keys: Alt, then Ctrl, then Shift.
Key FunctionKey(int number, Modifiers m) {
  if (number <= 10) {
    int base = m.alt ? scan::kAltF1 : m.ctrl ? scan::kCtrlF1 : m.shift ? scan::kShiftF1 : scan::kF1;
    return Key::Extended(static_cast<uint8_t>(base + number - 1));
  }
  int base = m.alt     ? scan::kAltF11
             : m.ctrl  ? scan::kCtrlF11
             : m.shift ? scan::kShiftF11
                       : scan::kF11;
  return Key::Extended(static_cast<uint8_t>(base + number - 11));
}

enum class Cursor { kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel };

Key CursorKey(Cursor which, Modifiers m) {
  struct Codes {
    uint8_t plain, ctrl, alt;
  };
  static constexpr std::array<Codes, 10> kCodes = {{
      {scan::kHome, scan::kCtrlHome, scan::kAltHome},
      {scan::kUp, scan::kCtrlUp, scan::kAltUp},
      {scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp},
      {scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
      {scan::kRight, scan::kCtrlRight, scan::kAltRight},
      {scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
      {scan::kDown, scan::kCtrlDown, scan::kAltDown},
      {scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn},
      {scan::kIns, scan::kCtrlIns, scan::kAltIns},
      {scan::kDel, scan::kCtrlDel, scan::kAltDel},
  }};
  const Codes& codes = kCodes[static_cast<size_t>(which)];
  return Key::Extended(m.alt ? codes.alt : m.ctrl ? codes.ctrl : codes.plain);
}

// The key for a final byte that names its key by letter (CSI or SS3).
std::optional<Key> LetterKey(uint8_t final_byte, Modifiers m) {
  switch (final_byte) {
    case 'A':
      return CursorKey(Cursor::kUp, m);
    case 'B':
      return CursorKey(Cursor::kDown, m);
    case 'C':
      return CursorKey(Cursor::kRight, m);
    case 'D':
      return CursorKey(Cursor::kLeft, m);
    case 'H':
      return CursorKey(Cursor::kHome, m);
    case 'F':
      return CursorKey(Cursor::kEnd, m);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FunctionKey(final_byte - 'P' + 1, m);
    default:
      return std::nullopt;
  }
}

// The key of "ESC [ n ~".  `vt220`: the terminal's F11 to F20 are the
// shifted F1 to F10.
std::optional<Key> TildeKey(int number, Modifiers m, bool vt220) {
  Modifiers shifted = m;
  shifted.shift = true;
  switch (number) {
    case 1:
    case 7:
      return CursorKey(Cursor::kHome, m);
    case 2:
      return CursorKey(Cursor::kIns, m);
    case 3:
      return CursorKey(Cursor::kDel, m);
    case 4:
    case 8:
      return CursorKey(Cursor::kEnd, m);
    case 5:
      return CursorKey(Cursor::kPgUp, m);
    case 6:
      return CursorKey(Cursor::kPgDn, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(number - 10, m);  // F1-F4 of rxvt, and F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(number - 11, m);  // F6-F10
    case 23:
    case 24:
      if (vt220) return FunctionKey(number - 22, shifted);  // Shift-F1, Shift-F2
      return FunctionKey(number - 12, m);                   // F11, F12
    case 25:
    case 26:
      return FunctionKey(number - 22, shifted);  // F13, F14: Shift-F3, Shift-F4
    case 28:
    case 29:
      return FunctionKey(number - 23, shifted);  // F15, F16: Shift-F5, Shift-F6
    case 31:
    case 32:
    case 33:
    case 34:
      return FunctionKey(number - 24, shifted);  // F17-F20: Shift-F7 to Shift-F10
    default:
      return std::nullopt;
  }
}

// The numeric keypad in application mode (ESC O p is 0 ... ESC O M is Enter).
std::optional<Key> KeypadKey(uint8_t final_byte) {
  if (final_byte == 'M') return Key::Char('\r');
  if (final_byte == 'X') return Key::Char('=');
  if (final_byte >= 'j' && final_byte <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    return Key::Char(static_cast<uint8_t>(kKeypad[final_byte - 'j']));
  }
  return std::nullopt;
}

// ESC followed by a letter or digit is the Alt key with it (xterm's
// meta-sends-escape); the PC gives the scan code of the key.
std::optional<Key> AltKey(uint8_t byte) {
  static constexpr char kTop[] = "qwertyuiop";
  static constexpr char kMiddle[] = "asdfghjkl";
  static constexpr char kBottom[] = "zxcvbnm";
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
  auto find = [byte](const char* row, uint8_t first) -> std::optional<Key> {
    for (int i = 0; row[i] != 0; ++i) {
      if (row[i] == byte) return Key::Extended(static_cast<uint8_t>(first + i));
    }
    return std::nullopt;
  };
  if (auto key = find(kTop, scan::kAltQ)) return key;
  if (auto key = find(kMiddle, scan::kAltA)) return key;
  if (auto key = find(kBottom, scan::kAltZ)) return key;
  if (byte >= '1' && byte <= '9')
    return Key::Extended(static_cast<uint8_t>(scan::kAlt1 + byte - '1'));
  if (byte == '0') return Key::Extended(scan::kAlt0);
  if (byte == '-') return Key::Extended(scan::kAltMinus);
  if (byte == '=') return Key::Extended(scan::kAltEquals);
  return std::nullopt;
}

// The numbers of a parameter string ("1;2" gives 1 and 2; an empty number is
// 0).  Fails for private forms ("?", "<", ...) and intermediates.
bool ParseParameters(std::string_view text, std::array<int, 4>& numbers, int& count) {
  count = 0;
  if (text.empty()) return true;
  int value = 0;
  count = 1;
  numbers[0] = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (value < 10000) value = value * 10 + (c - '0');
      numbers[count - 1] = value;
    } else if (c == ';') {
      if (count == static_cast<int>(numbers.size())) return false;
      numbers[count++] = 0;
      value = 0;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

KeyDecoder::FunctionKeys KeyDecoder::FunctionKeysOfTerm(std::string_view term) {
  for (std::string_view family : {"linux", "rxvt"}) {
    if (term.starts_with(family) && (term.size() == family.size() || term[family.size()] == '-')) {
      return FunctionKeys::kVt220;
    }
  }
  return FunctionKeys::kXterm;
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<Key>& out) {
  for (char c : bytes) Feed(static_cast<uint8_t>(c), out);
}

void KeyDecoder::Feed(uint8_t byte, std::vector<Key>& out) {
  switch (state_) {
    case State::kGround:
      FeedGround(byte, out);
      break;
    case State::kEscape:
      FeedEscape(byte, out);
      break;
    case State::kCsi:
    case State::kSs3:
    case State::kLinuxFunction:
      FeedSequence(byte, out);
      break;
    case State::kAltCharacter:
      FeedAltCharacter(byte, out);
      break;
  }
}

void KeyDecoder::FeedGround(uint8_t byte, std::vector<Key>& out) {
  if (utf8_ && (byte >= 0x80 || utf8_decoder_.pending())) {
    char32_t got[2];
    int n = utf8_decoder_.Feed(byte, got);
    for (int i = 0; i < n; ++i) TakeCodePoint(got[i], out);
    return;
  }
  TakeByte(byte, out);
}

void KeyDecoder::TakeCodePoint(char32_t code_point, std::vector<Key>& out) {
  if (code_point < 0x80) {
    TakeByte(static_cast<uint8_t>(code_point), out);
  } else if (auto byte = cp437::FromUnicode(code_point)) {
    out.push_back(Key::Char(*byte));
  }
  // A character with no code page 437 form is dropped.
}

void KeyDecoder::TakeByte(uint8_t byte, std::vector<Key>& out) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == 0) {
    out.push_back(Key::Extended(scan::kNul));  // Ctrl-@, as the PC gives it
  } else {
    out.push_back(Key::Char(byte));
  }
}

void KeyDecoder::FeedEscape(uint8_t byte, std::vector<Key>& out) {
  sequence_.clear();
  overflow_ = false;
  if (byte == '[' || byte == 'O') {
    sequence_ += static_cast<char>(byte);
    state_ = byte == '[' ? State::kCsi : State::kSs3;
    return;
  }
  if (byte == kEsc) {
    out.push_back(Key::Char(kEsc));  // Escape pressed twice; the second waits
    return;
  }
  state_ = State::kGround;
  if (byte >= 0x80 && utf8_) {
    // Alt with a character outside ASCII: swallowed with all its bytes.
    char32_t got[2];
    if (utf8_decoder_.Feed(byte, got) == 0) state_ = State::kAltCharacter;
    return;
  }
  if (auto key = AltKey(byte)) out.push_back(*key);
  // Any other ESC pair is not a key.
}

void KeyDecoder::FeedAltCharacter(uint8_t byte, std::vector<Key>& out) {
  char32_t got[2];
  int n = utf8_decoder_.Feed(byte, got);
  if (n == 0) return;  // more of the character to come
  state_ = State::kGround;
  // The first result is the swallowed character; a byte that broke it
  // counts on its own.
  for (int i = 1; i < n; ++i) TakeCodePoint(got[i], out);
}

void KeyDecoder::FeedSequence(uint8_t byte, std::vector<Key>& out) {
  if (byte == kEsc) {  // a new sequence begins; the broken one is dropped
    state_ = State::kEscape;
    return;
  }
  if (byte < 0x20 || byte > 0x7E) {  // not part of a sequence: the sequence is dropped
    state_ = State::kGround;
    FeedGround(byte, out);
    return;
  }
  if (state_ == State::kLinuxFunction) {
    state_ = State::kGround;
    if (byte >= 'A' && byte <= 'E') out.push_back(FunctionKey(byte - 'A' + 1, Modifiers{}));
    return;
  }
  // rxvt's "ESC [ n $" (Shift) ends with a byte that is otherwise an
  // intermediate of a longer sequence; after digits only it ends the key.
  const bool rxvt_shift = byte == '$' && state_ == State::kCsi && sequence_.size() > 1 &&
                          sequence_.find_first_not_of("0123456789", 1) == std::string::npos;
  if (byte >= 0x40 || rxvt_shift) {
    if (state_ == State::kCsi && sequence_ == "[" && byte == '[') {
      state_ = State::kLinuxFunction;  // the Linux console's ESC [ [ A .. E
      sequence_ += '[';
      return;
    }
    FinishSequence(byte, out);
    return;
  }
  if (sequence_.size() < kLongestSequence) {
    sequence_ += static_cast<char>(byte);
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::FinishSequence(uint8_t final_byte, std::vector<Key>& out) {
  bool csi = state_ == State::kCsi;
  state_ = State::kGround;
  if (overflow_) return;
  std::array<int, 4> numbers{};
  int count = 0;
  if (!ParseParameters(std::string_view(sequence_).substr(1), numbers, count)) return;
  std::optional<Key> key;
  if (csi && (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@')) {
    // rxvt ends a shifted key with "$", a Ctrl key with "^", both with "@".
    Modifiers m = ModifiersFromParameter(count >= 2 ? numbers[1] : 1);
    if (final_byte == '$' || final_byte == '@') m.shift = true;
    if (final_byte == '^' || final_byte == '@') m.ctrl = true;
    if (count >= 1 && (final_byte == '~' || count == 1)) key = TildeKey(numbers[0], m, vt220_);
  } else if (csi && final_byte == 'Z') {
    key = Key::Extended(scan::kShiftTab);
  } else {
    // "ESC [1;5A", "ESC O 2 P", "ESC O 1;2 P": the last number is the modifier.
    int modifier = count >= 2 ? numbers[1] : count == 1 ? numbers[0] : 1;
    if (count <= 2) key = LetterKey(final_byte, ModifiersFromParameter(modifier));
    if (!key && !csi && count == 0) key = KeypadKey(final_byte);
  }
  if (key) out.push_back(*key);
}

void KeyDecoder::Timeout(std::vector<Key>& out) {
  State state = state_;
  if (state == State::kGround) return;
  state_ = State::kGround;
  out.push_back(Key::Char(kEsc));
  if (state == State::kAltCharacter) {
    utf8_decoder_.Reset();
  } else if (state != State::kEscape && !overflow_) {
    // A prefix that stalled was typed by hand: its bytes are characters.
    std::string typed;
    typed.swap(sequence_);
    for (char c : typed) FeedGround(static_cast<uint8_t>(c), out);
  }
  sequence_.clear();
  overflow_ = false;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  sequence_.clear();
  overflow_ = false;
  utf8_decoder_.Reset();
}

}  // namespace korvash
