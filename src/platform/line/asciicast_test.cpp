/*
 * Pins the text form of an asciicast recording in both directions. The writing tests compare whole
 * lines byte for byte, so even the spacing after a comma is part of the format. The reading tests
 * feed written events back to the parser, then JSON that the writer would not produce, both
 * well-formed and broken.
 */
#include "platform/line/asciicast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace korvash {
namespace {

// The JSON side is UTF-8, so one byte may become several: B3 turns into E2 94 82. The case with
// byte 00 passes its length, because a plain literal would end at the zero.
TEST(Asciicast, EachByteHasOneJsonForm) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"Korvash:\\>", "Korvash:\\\\>"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\r\n\t\b", "\\r\\n\\t\\b"},
      {"\x1b[1;33m", "\\u001b[1;33m"},
      {std::string("\x00\x07", 2), "\\u0000\\u0007"},
      {"\x01\x02", "\xE2\x98\xBA\xE2\x98\xBB"},  // the PC's faces, not controls
      {"\xB3\xC4\xDB", "\xE2\x94\x82\xE2\x94\x80\xE2\x96\x88"},
      {"\x7F\xFF", "\xE2\x8C\x82\xC2\xA0"},  // the house, the no-break space
      {"\x0C\x1A", "\xE2\x99\x80\xE2\x86\x92"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendAsciicastText(c.bytes, out);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

TEST(Asciicast, HeaderAndEventLines) {
  AsciicastHeader header;
  header.timestamp = 1766400000;
  header.title = "Korvash node 1";
  EXPECT_EQ(AsciicastHeaderLine(header),
            "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1766400000, "
            "\"title\": \"Korvash node 1\"}\n");
  EXPECT_EQ(AsciicastOutputEvent(1.5, "C:\\>\r\n"), "[1.500000, \"o\", \"C:\\\\>\\r\\n\"]\n");
  // A time before the recording's start is written as zero.
  EXPECT_EQ(AsciicastOutputEvent(-3, "x"), "[0.000000, \"o\", \"x\"]\n");
}

// The 256 values go in twice, so FF is also followed by 00 inside one string. 12.25 is exact in
// binary and within six decimals, which lets the seconds be compared with ==.
TEST(Asciicast, EveryByteComesBackFromItsEvent) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string line = AsciicastOutputEvent(12.25, all + all);
  auto event = ParseAsciicastEvent(line);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->seconds, 12.25);
  EXPECT_EQ(event->type, "o");
  EXPECT_EQ(event->text, all + all);
}

TEST(Asciicast, ReadingOtherJsonForms) {
  auto event = ParseAsciicastEvent(" [ 1e-3 ,\"o\" , \"\\u0041\\/\\ud83d\\ude00\" ] ");
  // U+1F600 has no code page 437 form.
  EXPECT_FALSE(event);
  event = ParseAsciicastEvent("[0,\"i\",\"\\u263a\\u00e9\"]\n");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "i");
  EXPECT_EQ(event->text, "\x01\x82");
  // Among these are a leading zero, half of a surrogate pair, a UTF-8 sequence cut short and a
  // number too large for a double.
  for (const char* bad :
       {"", "[", "[1, \"o\"]", "[1, \"o\", \"x\"", "[1, \"o\", \"x]", "[01, \"o\", \"x\"]",
        "[1., \"o\", \"x\"]", "[-, \"o\", \"x\"]", "[1, \"o\", \"x\"] x", "[1, \"o\", \"a\nb\"]",
        "[1, \"o\", \"\\q\"]", "[1, \"o\", \"\\u12\"]", "[1, \"o\", \"\\udc00\"]",
        "[1, \"o\", \"\\ud800x\"]", "[1, \"o\", \"\xC3\"]", "[1e999, \"o\", \"x\"]"}) {
    EXPECT_FALSE(ParseAsciicastEvent(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvash
