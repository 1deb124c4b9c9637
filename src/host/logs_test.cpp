#include "host/logs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fakes/fake_session.h"

namespace korvash {
namespace {

using testing::FakeSession;

TEST(HostLog, MarksEachLineWithTheNodeAndKeepsTheTextAsItIs) {
  struct Case {
    int16_t node;
    std::string text;
    std::string line;
  } cases[] = {
      {7, "Carrier Lost!", "CH 7 Carrier Lost!\r\n"},
      {12, "Carrier Lost!", "CH 12 Carrier Lost!\r\n"},
      {0, "x", "CH 0 x\r\n"},
      {64, "", "CH 64 \r\n"},
      {3,
       "\x03"
       "2Downloaded\x03"
       "0 ",
       "CH 3 \x03"
       "2Downloaded\x03"
       "0 \r\n"},
      {1, "  blanks kept  ", "CH 1   blanks kept  \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh session for each case keeps the file down to one line, since the writer appends.
    FakeSession f;
    f.s.DataDir = "C:\\DATA\\";
    f.disk.AddDirectory("/host/DATA");
    f.s.NodeNumber = c.node;
    HostLog(f.s, c.text);
    EXPECT_EQ(f.ReadFile("DATA/BBS.LOG"), c.line);
  }
}

TEST(ShellLog, AppendsOneLinePerWriteToTheFileWhateverItsCase) {
  FakeSession f;
  f.s.DataDir = "C:\\DATA\\";
  f.s.NodeNumber = 4;
  f.WriteFile("DATA/korvash.log", "earlier\r\n");
  f.WriteFile("DATA/bbs.log", "CH 1 host line\r\n");
  // Taken after the files are set up, so the 3 added below are the log calls alone, one append
  // each, even for the empty text.
  const int writes = f.disk.append_writes();
  ShellLog(f.s, "");
  ShellLog(f.s, "   Typed    : C:\\AUTOEXEC.BAT");
  HostLog(f.s, "more");
  EXPECT_EQ(f.disk.append_writes(), writes + 3);
  EXPECT_EQ(f.ReadFile("DATA/korvash.log"), "earlier\r\n\r\n   Typed    : C:\\AUTOEXEC.BAT\r\n");
  EXPECT_EQ(f.ReadFile("DATA/bbs.log"), "CH 1 host line\r\nCH 4 more\r\n");
}

TEST(ShellLog, AMissingLogIsCreatedUpperCase) {
  FakeSession f;
  f.s.DataDir = "C:\\DATA\\";
  f.disk.AddDirectory("/host/DATA");
  ShellLog(f.s, "first");
  EXPECT_EQ(f.ReadFile("DATA/KORVASH.LOG"), "first\r\n");
  // An empty DataDir is the current directory.
  f.s.DataDir = "";
  HostLog(f.s, "here");
  EXPECT_EQ(f.ReadFile("BBS.LOG"), "CH 0 here\r\n");
}

TEST(ShellLog, ALogThatCannotBeWrittenIsSkipped) {
  FakeSession f;
  f.s.DataDir = "C:\\NOWHERE\\";
  ShellLog(f.s, "lost");
  HostLog(f.s, "lost");
  EXPECT_FALSE(f.disk.IsDirectory("/host/NOWHERE"));

  f.s.DataDir = "C:\\DATA\\";
  f.WriteFile("DATA/KORVASH.LOG", "");
  // The file exists and is empty, so the error strikes the append itself and the check below can
  // show that nothing was added.
  f.disk.Fail(FakeDisk::Op::kAppendLine, "/host/DATA/KORVASH.LOG", ENOSPC);
  ShellLog(f.s, "lost too");
  EXPECT_EQ(f.ReadFile("DATA/KORVASH.LOG"), "");
  EXPECT_EQ(f.TakeScreen(), "");
}

TEST(EventLine, StartsWithTheDateAndTimeOfTheProgramsClock) {
  // The final 99 neither reaches the text nor rounds the 9 seconds up.
  FakeSession f(LocalTime{1993, 6, 12, 21, 4, 9, 99});
  EXPECT_EQ(EventLine(f.s, "Reed Calloway entered Korvash"),
            "06-12-1993 21:04:09 Reed Calloway entered Korvash");
  f.clock.SetTime(LocalTime{2026, 1, 2, 3, 4, 5, 0});
  EXPECT_EQ(EventLine(f.s, ""), "01-02-2026 03:04:05 ");
}

}  // namespace
}  // namespace korvash
