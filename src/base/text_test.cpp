#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvash {
namespace {

TEST(Text, LetterCaseTouchesOnlyAToZ) {
  // Code page 437's accented letters and every other byte stay as they are.
  EXPECT_EQ(UpperTrimmed("dir c:\\\x84x  "), "DIR C:\\\x84X");
  EXPECT_EQ(UpperTrimmed("  lead"), "  LEAD");  // leading blanks count
  EXPECT_EQ(UpperTrimmed("tab\t"), "TAB\t");    // only blanks are trailing
  EXPECT_TRUE(EqualsIgnoringCase("Nul:", "NUL:"));
  EXPECT_FALSE(EqualsIgnoringCase("NUL", "NUL:"));
  // In code page 437 these two are the small and the capital a with umlaut, yet they do not match.
  EXPECT_FALSE(EqualsIgnoringCase("\x84", "\x8E"));  // not ASCII letters
}

TEST(Text, NamesAndPaths) {
  struct Case {
    std::string_view name, stem, extension;
  };
  // The last dot decides, so ARCHIVE.TAR.GZ keeps a dot in its stem and .profile has an empty
  // stem.
  for (const Case& c :
       {Case{"A.ZIP", "A", "ZIP"}, Case{"ARCHIVE.TAR.GZ", "ARCHIVE.TAR", "GZ"},
        Case{"README", "README", ""}, Case{".profile", "", "profile"}, Case{"END.", "END", ""}}) {
    auto [stem, extension] = SplitAtLastDot(c.name);
    EXPECT_EQ(stem, c.stem) << c.name;
    EXPECT_EQ(extension, c.extension) << c.name;
  }
  EXPECT_EQ(JoinHostPath("/", "a"), "/a");
  EXPECT_EQ(JoinHostPath("/srv/bbs", "a"), "/srv/bbs/a");
  EXPECT_EQ(JoinHostPath("/srv/bbs/", "a"), "/srv/bbs/a");
  EXPECT_EQ(TrimBlanks(" \t x y \t"), "x y");
  EXPECT_EQ(HostParentOf("/srv/bbs/a"), "/srv/bbs");
  // The trailing slash is skipped first; otherwise the answer would be "/srv/bbs" itself.
  EXPECT_EQ(HostParentOf("/srv/bbs/"), "/srv");
  EXPECT_EQ(HostParentOf("/a"), "/");
  EXPECT_EQ(HostParentOf("a"), ".");
  EXPECT_EQ(AsciiLowerCase("C:\\KORVASH.LOG \x8E"), "c:\\korvash.log \x8E");
}

TEST(NumberTexts, DigitsWithoutLeadingBlanksAndRightAligned) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(640), "640");
  EXPECT_EQ(IntText(32767), "32767");
  EXPECT_EQ(LongText(2147483647), "2147483647");
  struct Case {
    int width;
    int64_t value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {2, 7, " 7"},
      {7, 640, "    640"},
      {2, 123, "123"},
      {7, 2147483647, "2147483647"},
      {0, 5, "5"},
      {1, 0, "0"},
      {12, 4294967295, "  4294967295"},
      {4, -12, " -12"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.width, c.value), c.text) << c.value;
  // Zeros in front for dates, times and numbered names; a blank for the
  // sign of a number 0 and up, as in "Time On: 5".
  EXPECT_EQ(ZeroPadded(7, 2), "07");
  EXPECT_EQ(ZeroPadded(2027, 2), "2027");
  EXPECT_EQ(ZeroPadded(42, 5), "00042");
  EXPECT_EQ(ZeroPadded(0, 2), "00");
  EXPECT_EQ(ZeroPadded(-7, 3), "-07");
  EXPECT_EQ(ZeroPadded(-7, 0), "-7");
  EXPECT_EQ(ZeroPadded(INT64_MIN, 2), "-9223372036854775808");
  EXPECT_EQ(SignedNumberText(5), " 5");
  EXPECT_EQ(SignedNumberText(0), " 0");
  EXPECT_EQ(SignedNumberText(-3), "-3");
  EXPECT_EQ(RightAligned("ab", 4), "  ab");
  EXPECT_EQ(LeftAligned("ab", 4), "ab  ");
  EXPECT_EQ(LeftAligned("abcde", 4), "abcde");
  // The appending forms write after what the buffer holds, each its own columns.
  std::string line = "x";
  AppendNumber(line, 3, 42);
  AppendZeroPadded(line, 5, 2);
  AppendLeftAligned(line, "ab", 3);
  AppendRightAligned(line, "c", 2);
  AppendRightAligned(line, "long", 2);
  EXPECT_EQ(line, "x 4205ab  clong");
}

TEST(CodedText, TurnsCaretCIntoTheColourByte) {
  EXPECT_EQ(CodedText("^C1Name^C0"),
            "\x03"
            "1Name\x03"
            "0");
  EXPECT_EQ(CodedText("a^b^"), "a^b^");
  EXPECT_EQ(CodedText("^C"), "\x03");
}

}  // namespace
}  // namespace korvash
