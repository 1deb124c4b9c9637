/*
 * Checks the code page 437 conversions from several sides: hand-written pairs, a round trip over
 * all 256 bytes, iconv for the upper half, and the screen form read back through Utf8Decoder. The
 * round trip alone would also pass with a table that is wrong but one-to-one, so the fixed pairs
 * and iconv tie it to outside values. iconv is asked about 80-FF only; the picture glyphs of the
 * low bytes rest on the hand-written pairs.
 */
#include "base/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace korvash {
namespace {

TEST(Cp437, PictureGlyphsAndSpotChecks) {
  struct {
    uint8_t byte;
    char32_t code_point;
  } cases[] = {
      {0x00, 0x0000}, {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x07, 0x2022},
      {0x0A, 0x25D9}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x14, 0x00B6}, {0x15, 0x00A7},
      {0x18, 0x2191}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 0x0041},
      {0x7E, 0x007E}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB3, 0x2502}, {0xC9, 0x2554},
      {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437::ToUnicode(c.byte), c.code_point) << int(c.byte);
    EXPECT_EQ(cp437::FromUnicode(c.code_point), c.byte) << int(c.byte);
  }
  EXPECT_EQ(cp437::FromUnicode(0x20AC), std::nullopt);  // the euro sign
  // Above 7F a code point does not stand for the byte of the same number: byte 80 is U+00C7, and
  // U+0080 has no byte at all.
  EXPECT_EQ(cp437::FromUnicode(0x0080), std::nullopt);
}

TEST(Cp437, EveryByteComesBackFromItsCharacter) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(cp437::FromUnicode(cp437::ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
  // The controls 01-1F and 7F also come back from their own code points.
  EXPECT_EQ(cp437::FromUnicode(0x01), 0x01);
  // Two code points lead to byte 7F, U+2302 and U+007F, so FromUnicode is not one-to-one.
  EXPECT_EQ(cp437::FromUnicode(0x7F), 0x7F);
}

TEST(Cp437, UpperHalfAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  // iconv_open reports failure as -1 cast to its handle type; the ASSERT leaves the test before
  // such a handle is used.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x80; b < 0x100; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    // iconv moves the pointers it is given, so it gets copies; afterwards out_p stands just past
    // the last byte written, which gives the output's length below.
    char* in_p = in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << b;
    std::string expected;
    cp437::AppendUtf8(cp437::ToUnicode(static_cast<uint8_t>(b)), expected);
    EXPECT_EQ(std::string(out, out_p), expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(Cp437, ScreenFormKeepsTheControlsAndShowsTheGlyphs) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string screen = cp437::ToScreenUtf8(all);
  // Taken apart again, every byte is either itself (a control) or its glyph.
  cp437::Utf8Decoder decoder;
  std::u32string decoded;
  // Two slots, because one byte can both end a broken sequence with U+FFFD and give a character of
  // its own.
  char32_t got[2];
  for (char c : screen) {
    int n = decoder.Feed(static_cast<uint8_t>(c), got);
    decoded.append(got, got + n);
  }
  // Must stop the test on a mismatch, since the loop below indexes decoded up to 255.
  ASSERT_EQ(decoded.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    bool control =
        b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1B;
    EXPECT_EQ(decoded[b], control ? char32_t(b) : cp437::ToUnicode(static_cast<uint8_t>(b))) << b;
  }
  EXPECT_EQ(cp437::ToScreenUtf8("\x1b[1mA\x01\r\n"), "\x1b[1mA\xe2\x98\xba\r\n");
  // The lengths are given because a plain literal would end at the NUL; 1 + 3 + 3 bytes make 7.
  EXPECT_EQ(cp437::ToScreenUtf8(std::string("\0\x7f\xc9", 3)),
            std::string("\0\xe2\x8c\x82\xe2\x95\x94", 7));
}

TEST(Cp437, FromUtf8DropsOrReplacesWhatHasNoForm) {
  // The literal is split before "5" because a hex escape swallows every hex digit after it.
  EXPECT_EQ(cp437::FromUtf8("caf\xc3\xa9 \xe2\x82\xac"
                            "5"),
            "caf\x82 5");
  // The three bytes of the euro sign are one character and so give one "?", not three.
  EXPECT_EQ(cp437::FromUtf8("caf\xc3\xa9 \xe2\x82\xac"
                            "5",
                            '?'),
            "caf\x82 ?5");
  // Broken pieces: a lone continuation, a truncated sequence at the end.
  EXPECT_EQ(cp437::FromUtf8("a\x80"
                            "b\xe2\x95",
                            '?'),
            "a?b?");
  // These four bytes would encode 110000, the first value past the limit. With no replacement
  // given, the number of broken pieces does not show.
  EXPECT_EQ(cp437::FromUtf8("\xf4\x90\x80\x80"
                            "x"),
            "x");  // above U+10FFFF
}

}  // namespace
}  // namespace korvash
