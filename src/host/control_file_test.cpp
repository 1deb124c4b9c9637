/*
 * Checks the control file from its bytes up: splitting into lines, the level, password and names
 * taken from them, the one parse error, and the comparison key. The cases separate what is stored
 * as written from what is ignored only when comparing, such as letter case and trailing blanks.
 */
#include "host/control_file.h"

#include <gtest/gtest.h>

namespace korvash {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitTextLines, EndsLinesAtCrLfCrOrLf) {
  struct Case {
    // A view into a literal. The case with a NUL inside passes its length of 9, since the count
    // would otherwise stop at the NUL.
    std::string_view bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"255", {"255"}},
      {"255\r\nPASS\r\n", {"255", "PASS"}},
      {"255\rPASS\r", {"255", "PASS"}},
      {"255\nPASS\n", {"255", "PASS"}},
      {"255\r\nPASS", {"255", "PASS"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {std::string_view("a\r\nb\x1A\0\r\nc", 9), {"a", std::string("b\x1A\0", 3), "c"}},
      {"  lead\tand trail  \r\n", {"  lead\tand trail  "}},
  };
  for (const Case& c : cases) {
    // PrintToString shows the control characters as escapes, so a failing case can be told from
    // the others.
    EXPECT_EQ(SplitTextLines(c.bytes), c.lines) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(ParseControlFile, LevelPasswordAndNames) {
  auto file = ParseControlFile("255\r\nsecret  \r\nReed Calloway\r\n  Tobias Grant\r\n");
  ASSERT_FALSE(file.is_error());
  EXPECT_EQ(file.value().level_text, "255");
  // The trailing blanks are kept here; they fall away only in CompareKey.
  EXPECT_EQ(file.value().password, "secret  ");
  EXPECT_EQ(file.value().names, (Lines{"Reed Calloway", "  Tobias Grant"}));
  EXPECT_EQ(file.value().RequiredLevel(), 255);
  EXPECT_FALSE(file.value().PasswordIsSystemKeyword());
  EXPECT_TRUE(file.value().Lists("REED CALLOWAY"));
  EXPECT_TRUE(file.value().Lists("reed calloway   "));
  EXPECT_FALSE(file.value().Lists(" Reed Calloway"));  // leading blanks count
  // The stored name begins with two blanks, so only a caller's name with the same two blanks
  // matches, as the next check shows.
  EXPECT_FALSE(file.value().Lists("Tobias Grant"));
  EXPECT_TRUE(file.value().Lists("  TOBIAS GRANT"));
}

TEST(ParseControlFile, TwoLinesListNobody) {
  // One text for each kind of line end; the first also leaves its last line without one.
  for (std::string_view bytes : {"100\r\nPW", "100\nPW\n", "100\rPW\r"}) {
    auto file = ParseControlFile(bytes);
    ASSERT_FALSE(file.is_error());
    EXPECT_TRUE(file.value().names.empty());
    // With no names stored, even an empty user name is not found.
    EXPECT_FALSE(file.value().Lists(""));
    EXPECT_EQ(file.value().RequiredLevel(), 100);
  }
}

TEST(ParseControlFile, FewerThanTwoLinesIsTheOneError) {
  // "255\r\n" is still one line, because its line end closes the first line and does not open a
  // second.
  for (std::string_view bytes : {"", "255", "255\r\n", "255\n"}) {
    auto file = ParseControlFile(bytes);
    ASSERT_TRUE(file.is_error()) << bytes;
    EXPECT_EQ(file.error().message(), kControlFileTooShort);
    EXPECT_EQ(file.error().dos(), DosError::kInvalidData);
  }
  // Two empty lines are two lines: level 0, empty password.
  auto empty = ParseControlFile("\r\n\r\n");
  // Only the number of lines matters to the parser, not whether they hold anything.
  ASSERT_FALSE(empty.is_error());
  EXPECT_EQ(empty.value().RequiredLevel(), 0);
  EXPECT_EQ(empty.value().password, "");
}

TEST(ParseControlFile, SystemKeywordAndLevelTexts) {
  struct Case {
    std::string_view bytes;
    bool system;
    int64_t level;
  } cases[] = {
      {"255\r\nSYSTEM\r\n", true, 255},    {"255\r\nsystem\r\n", true, 255},
      {"255\r\nSyStEm   \r\n", true, 255}, {"255\r\n SYSTEM\r\n", false, 255},
      {"255\r\nSYSTEMS\r\n", false, 255},  {"  100 and more\r\nx\r\n", false, 100},
      {"abc\r\nx\r\n", false, 0},          {"\r\nx\r\n", false, 0},
      {"99999\r\nx\r\n", false, 99999},    {"254.5\r\nx\r\n", false, 254},
  };
  // The level is the number at the start of the line, so "100 and more" gives 100, and 254.5
  // rounds to the even neighbour 254. The keyword must fill the whole line: a leading blank or an
  // extra letter makes it an ordinary password.
  for (const Case& c : cases) {
    auto file = ParseControlFile(c.bytes);
    ASSERT_FALSE(file.is_error());
    EXPECT_EQ(file.value().PasswordIsSystemKeyword(), c.system) << c.bytes;
    EXPECT_EQ(file.value().RequiredLevel(), c.level) << c.bytes;
  }
}

TEST(CompareKey, UpperCasesAsciiLettersAndDropsTrailingBlanks) {
  EXPECT_EQ(CompareKey("  Mixed Case  "), "  MIXED CASE");
  // Trimming stops at the tab, so just the last blank goes and the one before the tab stays.
  EXPECT_EQ(CompareKey("caf\x82 \t "), "CAF\x82 \t");  // only a-z, only blanks
  EXPECT_EQ(CompareKey("   "), "");
  EXPECT_TRUE(SameWhenCompared("Hunter2  ", "HUNTER2"));
  EXPECT_FALSE(SameWhenCompared(" Hunter2", "HUNTER2"));
}

}  // namespace
}  // namespace korvash
