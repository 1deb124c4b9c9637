// Code page 437, the PC's character set, and its way to and from Unicode.
//
// The table gives the PC's picture glyphs for 01-1F and 7F (the smiley, the
// arrows, the house...), as the PC's screen showed those bytes.  The screen
// form keeps 07, 08, 09, 0A, 0D and 1B as controls so that the terminal
// still rings, moves the cursor and interprets escape sequences.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvash::cp437 {

// The Unicode code point of each byte; 00 is U+0000.
char32_t ToUnicode(uint8_t byte);

// The byte whose character is `code_point`, if code page 437 has one.  The
// ASCII range maps to itself; the picture glyphs map to their bytes.
std::optional<uint8_t> FromUnicode(char32_t code_point);

// Whether the screen receives `byte` unchanged (00 and the controls above).
bool IsScreenControl(uint8_t byte);

// Appends the UTF-8 form of `code_point` (which must be a valid scalar value).
void AppendUtf8(char32_t code_point, std::string& out);

// Appends code page 437 text in its screen form: controls as they are,
// every other byte as the UTF-8 of its character.
void AppendScreenUtf8(std::string_view text, std::string& out);
std::string ToScreenUtf8(std::string_view text);

// Turns UTF-8 into code page 437.  A character without a code page 437 form,
// and each broken piece of UTF-8, becomes `replacement`, or is dropped when
// no replacement is given.
std::string FromUtf8(std::string_view utf8, std::optional<uint8_t> replacement = std::nullopt);

// An incremental UTF-8 decoder: bytes in, code points out.  A broken or
// over-long sequence, a surrogate or a value above U+10FFFF gives U+FFFD
// (which has no code page 437 form); a byte that breaks a sequence is then
// decoded afresh.
class Utf8Decoder {
 public:
  static constexpr char32_t kInvalid = 0xFFFD;

  // Feeds one byte; writes 0, 1 or 2 code points to `out` and returns how many.
  int Feed(uint8_t byte, char32_t out[2]);
  // Whether a sequence is incomplete.
  bool pending() const { return needed_ != 0; }
  // Ends the input: an incomplete sequence gives U+FFFD (returns true).
  bool Finish();
  void Reset();

 private:
  char32_t value_ = 0;
  int needed_ = 0;                    // continuation bytes still to come
  uint8_t low_ = 0x80, high_ = 0xBF;  // allowed range of the next continuation byte
};

// UTF-8 into code page 437 as it arrives, in pieces split anywhere (a
// caller's typing, read by read): the pieces give together what FromUtf8
// gives for the whole.  A sequence that a piece ends in the middle of waits
// for the next piece.  Without a replacement no piece gives more bytes than
// it holds.
class Utf8Reader {
 public:
  explicit Utf8Reader(std::optional<uint8_t> replacement = std::nullopt)
      : replacement_(replacement) {}

  // Appends the code page 437 form of `utf8` to `out`.
  void Feed(std::string_view utf8, std::string& out);
  // Ends the input: an incomplete sequence counts as a broken one.
  void Finish(std::string& out);
  // Whether a sequence is incomplete.
  bool pending() const { return decoder_.pending(); }
  // Forgets an incomplete sequence.
  void Reset() { decoder_.Reset(); }

 private:
  void Take(char32_t code_point, std::string& out) const;

  std::optional<uint8_t> replacement_;
  Utf8Decoder decoder_;
};

}  // namespace korvash::cp437
