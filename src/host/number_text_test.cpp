/*
 * Feeds tables of texts and values to the number reader, the rounding and the colour-code maker,
 * and compares exact results. ReadWholeNumber is the reader followed by the rounding, so its own
 * test covers the two together. The tables dwell on where reading stops, on ties and on values at
 * or past the limits.
 */
#include "host/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvash {
namespace {

// The long cases take different paths. 1E400 has its decade at 401 and becomes infinity without a
// conversion, while 1E-400, at -399, is converted and found too small. In the last case 500 zeros
// and the 1 bring the exponent to -501, which E+501 cancels.
TEST(ReadNumber, ReadsAsTheHostsBasicDid) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"3", 3},
      {"  12 abc", 12},
      {"", 0},
      {"abc", 0},
      {"65", 65},
      {"   ", 0},
      {"\t 7", 7},
      {"-4", -4},
      {"+4", 4},
      {"- 4", 0},  // the sign must touch the digits
      {"-", 0},
      {".", 0},
      {".5", 0.5},
      {"3.25xyz", 3.25},
      {"3.", 3},
      {"1.5.3", 1.5},
      {"007", 7},
      {"0.0625", 0.0625},
      {"1E3", 1000},
      {"1e3", 1000},
      {"25D-1", 2.5},
      {"2.5d+2", 250},
      {"1E", 1},  // an exponent without digits adds nothing
      {"1E+", 1},
      {"1 E3", 1},
      {"12abc3", 12},
      {"3,5", 3},
      {"255\r", 255},
      {"1" + std::string(400, '0'), std::numeric_limits<double>::infinity()},
      {"1E400", std::numeric_limits<double>::infinity()},
      {"-1E99999999999999999999", -std::numeric_limits<double>::infinity()},
      {"1E-400", 0},
      {"0E99999", 0},
      {"0." + std::string(500, '0') + "1E+501", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

// A tie is judged on the floor, also below zero: -2.5 has floor -3, which is odd, so it goes up to
// -2, while 254.5 has the even floor 254 and stays there.
TEST(RoundToWhole, HalfWayGoesToEvenAndLimitsSaturate) {
  struct Case {
    double value;
    int64_t whole;
  } cases[] = {
      {0.4, 0},
      {0.5, 0},
      {0.6, 1},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-2.51, -3},
      {254.5, 254},
      {255.5, 256},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {std::nan(""), 0},
      {9007199254740993.0, 9007199254740992},  // beyond 2^53 every double is whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToWhole(c.value), c.whole) << c.value;
  }
}

TEST(ReadWholeNumber, CommandTailsAndLevels) {
  EXPECT_EQ(ReadWholeNumber("3"), 3);
  EXPECT_EQ(ReadWholeNumber("  12 abc"), 12);
  EXPECT_EQ(ReadWholeNumber(""), 0);
  EXPECT_EQ(ReadWholeNumber("abc"), 0);
  EXPECT_EQ(ReadWholeNumber("65"), 65);
  EXPECT_EQ(ReadWholeNumber("64.4"), 64);
  EXPECT_EQ(ReadWholeNumber("64.6"), 65);
  EXPECT_EQ(ReadWholeNumber("-0.4"), 0);
  EXPECT_EQ(ReadWholeNumber("-1"), -1);
  // The fraction's two digits make the exponent -2 and E2 brings it back to 0, so 255 comes out
  // exactly.
  EXPECT_EQ(ReadWholeNumber("2.55E2"), 255);
  EXPECT_EQ(ReadWholeNumber("99999"), 99999);  // the caller decides about 16 bits
  EXPECT_EQ(ReadWholeNumber("1E30"), std::numeric_limits<int64_t>::max());
}

// The sum wraps at 256: 200 + 55 is FFh, 201 + 55 becomes 0, and 255 + 55 = 310 becomes 54, the
// digit 6.
TEST(ColourCodeText, DigitsThenLettersThenOn) {
  struct Case {
    uint8_t colour;
    char code;
  } cases[] = {{0, '0'},  {7, '7'},  {9, '9'},      {10, 'A'},   {12, 'C'},
               {35, 'Z'}, {36, '['}, {200, '\xFF'}, {201, '\0'}, {255, '6'}};
  for (const Case& c : cases) {
    // The expected string is built from a list of two characters, so a zero code still counts as
    // its second byte.
    EXPECT_EQ(ColourCodeText(c.colour), std::string({'\x03', c.code})) << int(c.colour);
  }
}

}  // namespace
}  // namespace korvash
