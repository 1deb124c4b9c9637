/*
 * Runs TypeCommand in a scripted session and checks what it puts on the screen, what it writes to
 * the shell log and where it sends the command loop next. Each script entry answers one wait for a
 * key, so a typed file name has to come before the blank that answers the pause. TakeScreen is
 * called after each command, so an expectation covers that command's output alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/shell_session.h"
#include "shell/file_commands.h"

namespace korvash {
namespace {

using testing::ShellSession;

// Six characters of prompt, then six times back, blank, back, which wipes the prompt off the line
// again.
const std::string kPause = "[More]\b \b\b \b\b \b\b \b\b \b\b \b";

TEST(TypeCommand, ShowsTheFileLogsItAndPauses) {
  ShellSession t;
  // The first line ends in CR LF, the second in LF alone and the last in nothing, yet the screen
  // must show CR LF after all three. The stored name is lower case, so the lookup has to ignore
  // case.
  t.WriteFile("autoexec.bat", "@ECHO OFF\r\nPATH C:\\DOS\nPROMPT $P$G");
  t.script = {" "};
  EXPECT_EQ(TypeCommand(t.s, "TYPE C:\\AUTOEXEC.BAT"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(), "@ECHO OFF\r\nPATH C:\\DOS\r\nPROMPT $P$G\r\n" + kPause);
  EXPECT_EQ(t.ShellLogText(), "   Typed    : C:\\AUTOEXEC.BAT\r\n");
}

TEST(TypeCommand, AsksForTheNameAndUpperCasesIt) {
  ShellSession t;
  t.WriteFile("README.TXT", "read me");
  // The echo keeps the typed case and blanks; the name in the log is upper-cased and trimmed.
  t.script = {"c:\\readme.txt   \r", " "};
  EXPECT_EQ(TypeCommand(t.s, "TYPE"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(),
            "\r\nEnter the complete path and name of the file to be viewed.\r\n"
            "(i.e - C:\\AUTOEXEC.BAT)\r\n"
            "c:\\readme.txt   \r\n"
            "read me\r\n" +
                kPause);
  EXPECT_EQ(t.ShellLogText(), "   Typed    : C:\\README.TXT\r\n");
}

TEST(TypeCommand, WhatIsNotFoundAndWhatShowsNothing) {
  ShellSession t;
  t.WriteFile("EMPTY.TXT", "");
  t.WriteFile("SECRET.TXT", "hidden");
  t.disk.MakeUnreadable("/host/SECRET.TXT");
  t.WriteFile("README", "text");
  struct Case {
    std::string line;
    std::string shown_name;
  };
  // An empty file, a missing one, an unreadable one, a directory, and a
  // name that begins with a blank (TYPE, two blanks, README).
  const Case cases[] = {{"TYPE C:\\EMPTY.TXT", "C:\\EMPTY.TXT"},
                        {"TYPE C:\\NOPE.TXT", "C:\\NOPE.TXT"},
                        {"TYPE C:\\SECRET.TXT", "C:\\SECRET.TXT"},
                        {"TYPE C:\\DATA", "C:\\DATA"},
                        {"TYPE  README", " README"}};
  for (const Case& c : cases) {
    t.script = {" "};
    EXPECT_EQ(TypeCommand(t.s, c.line), Next::kHeader) << c.line;
    EXPECT_EQ(t.TakeScreen(),
              "\r\n" + c.shown_name + " was not found, please try again.\r\n\r\n" + kPause)
        << c.line;
  }
  // Checked once after the loop, so it holds for all five names.
  EXPECT_EQ(t.ShellLogText(), "");

  // A directory that does not exist: logged, nothing shown, back to the
  // prompt.
  t.script = {" "};
  EXPECT_EQ(TypeCommand(t.s, "TYPE C:\\NODIR\\X.TXT"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(), kPause);
  EXPECT_EQ(t.ShellLogText(), "   Typed    : C:\\NODIR\\X.TXT\r\n");
}

TEST(TypeCommand, ALongTypedNameIsCutByTheInputAndChangesNothing) {
  ShellSession t;
  const std::string sixty(60, 'N');
  // Sixty characters pass whole; of the 75 only the first 60 reach the command.
  t.script = {sixty + "\r", " ", std::string(75, 'M') + "\r", " "};
  EXPECT_EQ(TypeCommand(t.s, "TYPE"), Next::kHeader);
  EXPECT_NE(t.TakeScreen().find("\r\n" + sixty + " was not found"), std::string::npos);
  EXPECT_EQ(TypeCommand(t.s, "TYPE"), Next::kHeader);
  EXPECT_NE(t.TakeScreen().find("\r\n" + std::string(60, 'M') + " was not found"),
            std::string::npos);
  auto listed = t.disk.List("/host");
  EXPECT_EQ(listed.value().size(), 3u);  // KORVASH, DATA, CTL
}

}  // namespace
}  // namespace korvash
