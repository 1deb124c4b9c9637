/*
 * Checks how files are listed, chosen, filtered by level and deleted through a ShellSession, which
 * holds the disk, the screen and the host log. A test writes T/MIXED.TXT, calls the code with
 * C:\T\MIXED.TXT and compares what TakeScreen and HostLogText return. Deletions are checked on the
 * disk, where the files stand under /host.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "harness/shell_session.h"
#include "term/show_file.h"

namespace korvash {
namespace {

using namespace std::string_literals;
using testing::ShellSession;

TEST(ShowFile, EveryLineEndAndEveryByteOfALine) {
  ShellSession t;
  const std::string long_line(40000, 'L');
  // The s suffix keeps the zero byte and what follows it; a plain literal would be cut there.
  t.WriteFile("T/MIXED.TXT",
              "one\r\ntwo\nthree\rfour\r\rsix\0seven\x01\n"s + long_line + "\nlast without an end");
  ShowFile(t.s, "C:\\T\\MIXED.TXT");
  // CR LF, a lone LF and a lone CR each end a line, so the two CRs after "four" give one empty
  // line. Of the 40000 characters 32767 go out first, the other 7233 on the next line.
  EXPECT_EQ(t.TakeScreen(), "one\r\ntwo\r\nthree\r\nfour\r\n\r\nsix\0seven\x01\r\n"s +
                                std::string(32767, 'L') + "\r\n" + std::string(40000 - 32767, 'L') +
                                "\r\nlast without an end\r\n");
  EXPECT_EQ(t.HostLogText(), "");
}

TEST(ShowFile, AMissingOrEmptyFileIsToldAndLoggedAMissingDirectoryIsNot) {
  ShellSession t;
  t.WriteFile("T/EMPTY.TXT", "");
  ShowFile(t.s, "C:\\T\\EMPTY.TXT");
  ShowFile(t.s, "C:\\T\\NOPE.TXT");
  ShowFile(t.s, "C:\\NODIR\\NOPE.TXT");
  ShowFile(t.s, "C:\\T");  // a directory cannot be opened as a file
  // Four calls give three messages: the empty file counts as missing, and nothing is told for
  // NODIR.
  EXPECT_EQ(t.TakeScreen(),
            "File: C:\\T\\EMPTY.TXT missing. \r\n"
            "File: C:\\T\\NOPE.TXT missing. \r\n"
            "File: C:\\T missing. \r\n");
  EXPECT_EQ(t.HostLogText(),
            "CH 0 File: C:\\T\\EMPTY.TXT missing. \r\n"
            "CH 0 File: C:\\T\\NOPE.TXT missing. \r\n"
            "CH 0 File: C:\\T missing. \r\n");
}

TEST(ShowFile, TheStopKeyEndsTheListingAndColoursAreReset) {
  ShellSession t;
  t.s.GraphicsMode = 1;
  t.WriteFile("T/LONG.TXT", "1\r\n2\r\n3\r\n4\r\n");
  t.Press(" ");  // waiting when the first line has gone out
  ShowFile(t.s, "C:\\T\\LONG.TXT");
  // The reset goes out before the first line and again after the stop, so no colour is left
  // behind.
  EXPECT_EQ(t.TakeScreen(), "\x1b[0m1\r\n\x1b[0m");
  EXPECT_TRUE(t.s.OutputAborted);
}

TEST(ShowMenuFile, PrefersMnuThenAnsOrAscByTheTerminal) {
  ShellSession t;
  t.s.TextDir = "C:\\TXT\\";
  t.WriteFile("TXT/ONLY.ANS", "ansi screen");
  t.WriteFile("TXT/ONLY.ASC", "plain screen");
  t.WriteFile("TXT/BOTH.MNU", "menu screen");
  t.WriteFile("TXT/BOTH.ANS", "ansi screen");
  t.WriteFile("TXT/EMPTY.MNU", "");
  t.WriteFile("TXT/EMPTY.ASC", "plain after an empty menu");
  struct Case {
    std::string name;
    int graphics;
    std::string screen;
  };
  const Case cases[] = {
      {"BOTH", 0, "menu screen\r\n"},
      {"ONLY", 0, "plain screen\r\n"},
      {"only", 1, "\x1b[0mansi screen\r\n"},
      {"EMPTY", 0, "plain after an empty menu\r\n"},
      {"NONE", 0, ""},
      {"..\\TXT\\BOTH", 0, "menu screen\r\n"},
  };
  for (const Case& c : cases) {
    t.s.GraphicsMode = c.graphics;
    // Drops what earlier cases left, so that the comparison sees this case alone.
    t.TakeScreen();
    ShowMenuFile(t.s, c.name);
    std::string screen = t.TakeScreen();
    // The closing reset is four bytes, ESC [ 0 m; it is cut off because the table holds just the
    // opening one.
    if (c.graphics != 0 && screen.ends_with("\x1b[0m")) screen.resize(screen.size() - 4);
    EXPECT_EQ(screen, c.screen) << c.name;
  }
  EXPECT_EQ(t.HostLogText(), "");
}

TEST(ShowMenuFile, RestrictedLinesByTheCallersLevel) {
  ShellSession t;
  t.s.TextDir = "C:\\TXT\\";
  // The three characters after "!" are the level a line needs: "!  5" needs 5, and "!abc" counts
  // as 0. "!50" and "!" carry no text, so they come out as empty lines, from level 50 and from
  // level 0.
  t.WriteFile("TXT/LOGOFF.MNU",
              "Goodbye\r\n!100Sysop line\r\n!  5Low level line\r\n!abcNo level is 0\r\n"
              "!50\r\n!999\r\n!\r\nEnd\r\n");
  struct Case {
    int level;
    std::string screen;
  };
  const Case cases[] = {
      {0, "Goodbye\r\nNo level is 0\r\n\r\nEnd\r\n"},
      {5, "Goodbye\r\nLow level line\r\nNo level is 0\r\n\r\nEnd\r\n"},
      {99, "Goodbye\r\nLow level line\r\nNo level is 0\r\n\r\n\r\nEnd\r\n"},
      {100, "Goodbye\r\nSysop line\r\nLow level line\r\nNo level is 0\r\n\r\n\r\nEnd\r\n"},
  };
  for (const Case& c : cases) {
    t.s.UserRecord.SetSecurityLevel(static_cast<int16_t>(c.level));
    t.TakeScreen();
    ShowMenuFile(t.s, "LOGOFF");
    EXPECT_EQ(t.TakeScreen(), c.screen) << c.level;
  }
}

TEST(DeleteFile, RemovesWhatIsThereAndNeverFailsForWantOfIt) {
  ShellSession t;
  t.WriteFile("T/FULL.TXT", "bytes");
  t.WriteFile("T/EMPTY.TXT", "");
  t.disk.AddDirectory("/host/T/SUB");
  DeleteFile(t.s, "C:\\T\\FULL.TXT");
  DeleteFile(t.s, "C:\\T\\EMPTY.TXT");
  DeleteFile(t.s, "C:\\T\\MISSING.TXT");
  DeleteFile(t.s, "C:\\NODIR\\X.TXT");
  DeleteFile(t.s, "C:\\T\\SUB");
  DeleteFile(t.s, "NUL");
  EXPECT_FALSE(t.disk.Contents("/host/T/FULL.TXT"));
  EXPECT_FALSE(t.disk.Contents("/host/T/EMPTY.TXT"));
  EXPECT_FALSE(t.disk.Contents("/host/T/MISSING.TXT"));
  // A delete below a missing directory must not create it.
  EXPECT_FALSE(t.disk.IsDirectory("/host/NODIR"));
  EXPECT_TRUE(t.disk.IsDirectory("/host/T/SUB"));
  EXPECT_EQ(t.TakeScreen(), "");
}

TEST(UpperTrimmed, LettersUpAndTrailingBlanksOff) {
  EXPECT_EQ(UpperTrimmed("c:\\autoexec.bat  "), "C:\\AUTOEXEC.BAT");
  // The tab stops the trimming, as blanks alone come off the end; leading blanks and the byte 0x81
  // stay.
  EXPECT_EQ(UpperTrimmed("  lead\x81\t "), "  LEAD\x81\t");
  EXPECT_EQ(UpperTrimmed("   "), "");
}

}  // namespace
}  // namespace korvash
