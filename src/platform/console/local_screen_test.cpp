#include "platform/console/local_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash {
namespace {

struct Passed {
  std::string out;
  std::string closing;
};

// The text in pieces of `piece` bytes, then the closing bytes.
Passed PassInPieces(const std::string& text, size_t piece) {
  LocalScreen screen;
  Passed passed;
  for (size_t at = 0; at < text.size(); at += piece) {
    screen.Pass(std::string_view(text).substr(at, piece), passed.out);
  }
  passed.closing = screen.Closing();
  return passed;
}

TEST(LocalScreen, AWholeScreenClearIsFollowedByAHomeMoveWhereverTheTextIsSplit) {
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
      {"\x1b[0;1;33m\x1b[2J", "\x1b[0;1;33m\x1b[2J\x1b[H"},
      // Other erases and moves are left alone.
      {"\x1b[J\x1b[0J\x1b[1J\x1b[2K\x1b[22J", "\x1b[J\x1b[0J\x1b[1J\x1b[2K\x1b[22J"},
      // A code page 437 byte inside a sequence ends it: no clear follows.
      {"\x1b[\xC4"
       "2J",
       "\x1b[\xC4"
       "2J"},
      {"\x1b\x1b[2J", "\x1b\x1b[2J\x1b[H"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, c.text.size()}) {
      SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(PassInPieces(c.text, piece).out, c.out);
    }
  }
}

TEST(LocalScreen, ClosingResetsTheAttributesAndStartsAFreshLineOnlyWhereNeeded) {
  struct Case {
    std::string text;
    std::string closing;
  } cases[] = {
      {"", "\x1b[0m"},
      {"Returning you to Korvash Demo BBS\r\n", "\x1b[0m"},
      {"\x1b[1;33mReturning\r\n\x1b[1;33m", "\x1b[0m"},
      {"Korvash System Password: ", "\x1b[0m\r\n"},
      {"[Press any key]", "\x1b[0m\r\n"},
      {"line\r", "\x1b[0m\r\n"},
      {"gone\r\n\b\a", "\x1b[0m"},
      {"\x1b[2J", "\x1b[0m"},
      {"\r\n\x1b[5;10H", "\x1b[0m\r\n"},
      // The status line is drawn between a save and a restore of the cursor.
      {"done\r\n\x1b[s\x1b[1;1H\x1b[7m   1\xB3Sysop\x1b[u\x1b[0m", "\x1b[0m"},
      {"text\x1b"
       "7\r\n\x1b"
       "8",
       "\x1b[0m\r\n"},
      // Picture glyphs of the control codes are characters.
      {"\r\n\x01", "\x1b[0m\r\n"},
      // A sequence cut short by the end of the output.
      {"\r\n\x1b[1;3", "\x1b[0m\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PassInPieces(c.text, 1).closing, c.closing);
  }
}

TEST(LocalScreen, AFreshLineIsStartedOnceAndParametersDoNotGrowWithoutBound) {
  LocalScreen screen;
  std::string out;
  screen.Pass("prompt: ", out);
  EXPECT_EQ(screen.FreshLine(), "\r\n");
  EXPECT_EQ(screen.FreshLine(), "");
  screen.Pass("\x1b[" + std::string(100000, '2') + "J", out);
  EXPECT_EQ(out.find("\x1b[H"), std::string::npos);
  EXPECT_EQ(screen.FreshLine(), "\r\n");
}

}  // namespace
}  // namespace korvash
