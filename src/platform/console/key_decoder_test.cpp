/*
 * Feeds raw terminal bytes to KeyDecoder and compares the keys that come out, each test from a
 * table of inputs and expected keys. Comparisons go through Show, which turns key lists into text
 * so that a failure prints readable codes. The sequence table is run whole, byte by byte and cut
 * in two, since reads from a terminal may break a sequence anywhere and the decoder must keep its
 * state between calls. No clock is involved: the pause after Escape is played by calling Timeout
 * directly.
 */
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash {
namespace {

Key C(uint8_t c) {
  return Key::Char(c);
}
Key X(uint8_t scan_code) {
  return Key::Extended(scan_code);
}

// The prefix keeps a character apart from an extended key with the same code: Key::Char(72) shows
// as "c72 " and the up arrow as "x72 ".
std::string Show(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys) {
    text += key.extended ? "x" : "c";
    text += std::to_string(key.code) + " ";
  }
  return text;
}

// Uses the default xterm function keys, so ESC [23~ gives F11 here. The input must not end inside
// an escape prefix, because that fails the check on Waiting. The check does not see a UTF-8
// character left incomplete outside an escape.
std::vector<Key> DecodeWhole(std::string_view bytes, ConsoleCharset charset) {
  KeyDecoder decoder(charset);
  std::vector<Key> keys;
  decoder.Feed(bytes, keys);
  EXPECT_FALSE(decoder.Waiting()) << "still waiting after " << testing::PrintToString(bytes);
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<Key> keys;
};

// The sequences terminals send, with the PC keys they stand for.
const std::vector<Case>& SequenceCases() {
  // The expected numbers in X are PC scan codes. For ESC [21;5~ the modifier 5 less 1 is 4, which
  // is Ctrl, and 21 - 11 is F10, so the code is Ctrl-F1's 94 + 9 = 103. Some literals are split
  // because a hex escape takes in every hex digit that follows, so an ESC and a digit written
  // together would be one escape.
  static const std::vector<Case> cases = {
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
      {"F5-F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {X(63), X(64), X(65), X(66), X(67), X(68)}},
      {"F11 F12", "\x1b[23~\x1b[24~", {X(133), X(134)}},
      {"unused 16~ 22~ swallowed", "\x1b[16~a\x1b[22~b", {C('a'), C('b')}},
      {"rxvt F1-F4", "\x1b[11~\x1b[14~", {X(59), X(62)}},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", {X(59), X(63)}},
      {"Shift-F1 F3 F4", "\x1b[1;2P\x1b[1;2R\x1b[1;2S", {X(84), X(86), X(87)}},
      {"Shift-F10 Ctrl-F10 Alt-F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {X(93), X(103), X(113)}},
      {"Ctrl-F1 Alt-F1", "\x1b[1;5P\x1b[1;3P", {X(94), X(104)}},
      {"Ctrl-Shift-F10 counts as Ctrl", "\x1b[21;6~", {X(103)}},
      {"Shift Ctrl Alt F11 F12",
       "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~",
       {X(135), X(136), X(137), X(138), X(139), X(140)}},
      {"SS3 modifier forms", "\x1bO2P\x1bO1;5Q", {X(84), X(95)}},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(72), X(80), X(77), X(75)}},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(72), X(80), X(77), X(75)}},
      {"Home forms", "\x1b[1~\x1b[H\x1bOH\x1b[7~", {X(71), X(71), X(71), X(71)}},
      {"End forms", "\x1b[4~\x1b[F\x1bOF\x1b[8~", {X(79), X(79), X(79), X(79)}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {X(82), X(83), X(73), X(81)}},
      {"Ctrl and Alt cursor keys",
       "\x1b[1;5D\x1b[1;5C\x1b[3;5~\x1b[1;3A\x1b[6;3~",
       {X(115), X(116), X(147), X(152), X(161)}},
      {"Shift arrows are the plain keys", "\x1b[1;2A", {X(72)}},
      {"Shift-Tab", "\x1b[Z", {X(15)}},
      {"keypad application keys", "\x1bOM\x1bOp\x1bOy\x1bOk", {C('\r'), C('0'), C('9'), C('+')}},
      {"Alt letters and digits",
       "\x1bx\x1bQ\x1b"
       "1\x1b"
       "0",
       {X(45), X(16), X(120), X(129)}},
      {"unknown sequences swallowed whole",
       "\x1b[99~a\x1b[?1;2cb\x1b[1;2;3;4;5~c\x1b[ qd\x1b!e\x1bO5Zf",
       {C('a'), C('b'), C('c'), C('d'), C('e'), C('f')}},
      {"overlong sequence swallowed", "\x1b[" + std::string(100, '1') + "~z", {C('z')}},
      {"ESC inside a sequence starts a new one", "\x1b[1\x1b[A", {X(72)}},
      {"control byte breaks a sequence and counts", "\x1b[1\r", {C('\r')}},
      {"Escape twice then a key", "\x1b\x1b[B", {C(27), X(80)}},
      {"ordinary bytes",
       std::string("a\r\x7f\x03\x13\t", 6),
       {C('a'), C(13), C(127), C(3), C(19), C(9)}},
      {"NUL is Ctrl-@", std::string("\0", 1), {X(3)}},
      // The Linux console and rxvt: their F13 to F20 are Shift-F3 to Shift-F10.
      {"F13-F20 are Shift-F3 to Shift-F10",
       "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~",
       {X(86), X(87), X(88), X(89), X(90), X(91), X(92), X(93)}},
      {"rxvt Shift, Ctrl and both",
       "\x1b[21$\x1b[21^\x1b[11^\x1b[34^\x1b[21@\x1b[2$a",
       {X(93), X(103), X(94), X(103), X(103), X(82), C('a')}},
  };
  return cases;
}

TEST(KeyDecoder, DecodesTheTerminalSequencesWholeAndSplit) {
  for (const Case& c : SequenceCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(DecodeWhole(c.bytes, ConsoleCharset::kCp437)), Show(c.keys));
    // The cases are ASCII throughout, so the charset must make no difference.
    EXPECT_EQ(Show(DecodeWhole(c.bytes, ConsoleCharset::kUtf8)), Show(c.keys));
    // Byte by byte, and split in two at every point.
    KeyDecoder bytewise(ConsoleCharset::kUtf8);
    std::vector<Key> keys;
    for (char b : c.bytes) bytewise.Feed(static_cast<uint8_t>(b), keys);
    EXPECT_EQ(Show(keys), Show(c.keys));
    // The cut starts at 1 and stops before the end, so both parts hold at least one byte.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder split(ConsoleCharset::kUtf8);
      keys.clear();
      split.Feed(std::string_view(c.bytes).substr(0, cut), keys);
      split.Feed(std::string_view(c.bytes).substr(cut), keys);
      ASSERT_EQ(Show(keys), Show(c.keys)) << "cut at " << cut;
    }
  }
}

TEST(KeyDecoder, TheTermDecidesWhatF11AndF12Are) {
  struct {
    const char* term;
    std::vector<Key> keys;
  } cases[] = {
      {"xterm", {X(133), X(134)}},
      {"tmux-256color", {X(133), X(134)}},
      {"screen", {X(133), X(134)}},
      {"linux", {X(84), X(85)}},
      {"rxvt-unicode-256color", {X(84), X(85)}},
      {"linuxish", {X(133), X(134)}},
      {"", {X(133), X(134)}},
  };
  // A family name counts only when it is the whole TERM or is followed by a dash, so "linuxish"
  // stays xterm. In the VT220 style 23 - 22 gives Shift-F1, code 84, in place of F11, code 133.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    KeyDecoder decoder(ConsoleCharset::kUtf8, KeyDecoder::FunctionKeysOfTerm(c.term));
    std::vector<Key> keys;
    decoder.Feed("\x1b[23~\x1b", keys);
    decoder.Feed("[24~", keys);
    EXPECT_EQ(Show(keys), Show(c.keys));
  }
}

TEST(KeyDecoder, TypedUtf8BecomesCodePage437) {
  // A byte that breaks an unfinished character is decoded on its own: in the broken case the "a"
  // after C3 is kept, and the ESC after E2 95 still opens the up arrow's sequence, code 72.
  struct {
    const char* what;
    std::string bytes;
    std::vector<Key> utf8_keys;
  } cases[] = {
      {"accents and box drawing", "\xc3\xa9\xc3\x87\xe2\x95\x94", {C(0x82), C(0x80), C(0xC9)}},
      {"picture glyph back to its byte", "\xe2\x98\xba\xe2\x8c\x82", {C(0x01), C(0x7F)}},
      {"no cp437 form: dropped",
       "a\xe2\x82\xac"
       "b\xf0\x9f\x98\x80"
       "c",
       {C('a'), C('b'), C('c')}},
      {"broken UTF-8 dropped, the breaking byte kept",
       "\xc3"
       "a\xe2\x95\x1b[A\xff"
       "b",
       {C('a'), X(72), C('b')}},
      {"over-long and surrogate forms dropped",
       "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80"
       "d",
       {C('d')}},
      {"Alt with a UTF-8 character swallowed whole", "\x1b\xc3\xa9x", {C('x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(DecodeWhole(c.bytes, ConsoleCharset::kUtf8)), Show(c.utf8_keys));
  }
  // With the cp437 charset the bytes are the characters.
  EXPECT_EQ(Show(DecodeWhole("\xc3\xa9\xff", ConsoleCharset::kCp437)),
            Show({C(0xC3), C(0xA9), C(0xFF)}));
}

TEST(KeyDecoder, WaitsInsideAnEscapePrefixUntilTimeout) {
  struct {
    std::string bytes;
    std::vector<Key> after_timeout;
  } cases[] = {
      {"\x1b", {C(27)}},
      {"\x1b[", {C(27), C('[')}},
      {"\x1bO", {C(27), C('O')}},
      {"\x1b[1;", {C(27), C('['), C('1'), C(';')}},
      {"\x1b[[", {C(27), C('['), C('[')}},
      {"\x1b\xc3", {C(27)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    KeyDecoder decoder(ConsoleCharset::kUtf8);
    std::vector<Key> keys;
    decoder.Feed(c.bytes, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.Waiting());
    // Escape comes first, then the stored prefix is replayed as characters: ESC [1; gives 27, "[",
    // "1" and ";". After ESC C3 only Escape comes, as the partial character is dropped.
    decoder.Timeout(keys);
    EXPECT_FALSE(decoder.Waiting());
    EXPECT_EQ(Show(keys), Show(c.after_timeout));
    // Decoding goes on normally afterwards.
    keys.clear();
    // Shows that Timeout left nothing behind that would change the next sequence.
    decoder.Feed("\x1b[Bq", keys);
    EXPECT_EQ(Show(keys), Show({X(80), C('q')}));
  }
  KeyDecoder idle(ConsoleCharset::kCp437);
  std::vector<Key> keys;
  // With nothing pending, a late timeout must not invent an Escape key.
  idle.Timeout(keys);
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace korvash
