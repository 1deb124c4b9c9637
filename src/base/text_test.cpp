/*
 * Pins down the edge cases of the text helpers: which bytes change case, which blanks are dropped,
 * and how dots and slashes at the ends of a name are taken.
 */
#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvash
