// The terminal's keyboard bytes turned into the PC's keys.
//
// A pure state machine: bytes in, Keys out, no I/O and no clock.  Function
// and cursor keys arrive from terminals as escape sequences (CSI "ESC [" and
// SS3 "ESC O" forms, with xterm's modifier parameter, and rxvt's "$", "^"
// and "@" endings for Shift, Ctrl and both) and become extended
// keys with the PC's scan codes; ordinary bytes become characters (typed
// UTF-8 is turned into code page 437 when the charset is utf8).  A sequence
// that is not known is swallowed whole.
//
// A lone Escape cannot be told from the start of a sequence by its bytes:
// while Waiting() is true the owner starts a pause of kEscapePause from the
// last byte it fed, and calls Timeout() when the pause passes with nothing
// more.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "base/keys.h"
#include "platform/console/console.h"

namespace korvash {

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscapePause{50};

  // The terminals that number their function keys as the VT220 did give
  // Shift-F1 to Shift-F10 as their F11 to F20 (ESC [23~ to ESC [34~); the
  // Linux console and rxvt do.  ESC [23~ and ESC [24~ are then Shift-F1 and
  // Shift-F2 rather than F11 and F12.
  enum class FunctionKeys { kXterm, kVt220 };
  // The style of a terminal by its TERM: kVt220 for "linux", "rxvt" and
  // their variants ("rxvt-unicode-256color"), kXterm for everything else.
  static FunctionKeys FunctionKeysOfTerm(std::string_view term);

  explicit KeyDecoder(ConsoleCharset charset, FunctionKeys function_keys = FunctionKeys::kXterm)
      : utf8_(charset == ConsoleCharset::kUtf8), vt220_(function_keys == FunctionKeys::kVt220) {}

  // Decodes the bytes, appending the keys that are complete to `out`.
  void Feed(std::string_view bytes, std::vector<Key>& out);
  void Feed(uint8_t byte, std::vector<Key>& out);

  // Whether an ESC prefix is pending.
  bool Waiting() const { return state_ != State::kGround; }

  // The pause after an ESC prefix has passed: gives the Escape key, followed
  // by the rest of the prefix as the characters that were typed (ESC [ gives
  // Escape and "[").  Does nothing when no prefix is pending.
  void Timeout(std::vector<Key>& out);

  // Forgets any pending prefix or partial character.
  void Reset();

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kAltCharacter };

  void FeedGround(uint8_t byte, std::vector<Key>& out);
  void TakeCodePoint(char32_t code_point, std::vector<Key>& out);
  void TakeByte(uint8_t byte, std::vector<Key>& out);
  void FeedEscape(uint8_t byte, std::vector<Key>& out);
  void FeedSequence(uint8_t byte, std::vector<Key>& out);
  void FeedAltCharacter(uint8_t byte, std::vector<Key>& out);
  void FinishSequence(uint8_t final_byte, std::vector<Key>& out);

  bool utf8_;
  bool vt220_;
  State state_ = State::kGround;
  cp437::Utf8Decoder utf8_decoder_;
  // The bytes after ESC of a pending sequence ("[1;2" for ESC [1;2P).
  std::string sequence_;
  bool overflow_ = false;  // a sequence too long to be a key: swallowed
};

}  // namespace korvash
