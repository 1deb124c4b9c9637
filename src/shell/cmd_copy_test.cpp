/*
 * Runs COPY and MOVE lines against a test session whose drive C is the folder /host of its disk,
 * then checks the screen, the files and the shell log. CopySession supplies a source file and the
 * folder SAVE. A test puts the answers to coming prompts in script before it calls the command.
 * TakeScreen hands over only what was shown since it was last called, while ShellLogText goes on
 * holding the earlier lines.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "harness/shell_session.h"
#include "shell/file_commands.h"

namespace korvash {
namespace {

using testing::ShellSession;

struct CopySession : ShellSession {
  CopySession() {
    WriteFile("A.TXT", "alpha");
    disk.AddDirectory("/host/SAVE");
  }
  // The files under a folder of drive C and their bytes.
  std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    auto listed = disk.List("/host/" + folder);
    for (const DirEntry& entry : listed.value()) {
      // Subfolders are left out, so Files("") can be empty although SAVE still stands in the root.
      if (!entry.status.is_directory) {
        files[entry.name] = disk.Contents("/host/" + folder + "/" + entry.name).value();
      }
    }
    return files;
  }
};

using Files = std::map<std::string, std::string>;

TEST(CopyCommand, CopiesWhatTheLineNamesAndShowsNothingOfIt) {
  CopySession t;
  EXPECT_EQ(CopyCommand(t.s, "COPY C:\\A.TXT C:\\SAVE"), Next::kPrompt);
  // The two sequences save and restore the cursor; nothing between them means that the copy's own
  // output stays off the screen.
  EXPECT_EQ(t.TakeScreen(), "\x1b[s\x1b[u");
  EXPECT_EQ(t.Files("SAVE"), (Files{{"A.TXT", "alpha"}}));
  EXPECT_EQ(t.ShellLogText(), "   Copy     : C:\\A.TXT C:\\SAVE\r\n");
  // No existence test when the names are given.
  EXPECT_EQ(CopyCommand(t.s, "COPY C:\\NOPE.TXT C:\\SAVE"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(), "\x1b[s\x1b[u");
  EXPECT_NE(t.ShellLogText().find("   Copy     : C:\\NOPE.TXT C:\\SAVE\r\n"), std::string::npos);
}

TEST(CopyCommand, AsksForBothNamesAndTestsTheSource) {
  CopySession t;
  t.script = {"c:\\a.txt\r", "c:\\save\\b.txt  \r"};
  EXPECT_EQ(CopyCommand(t.s, "COPY"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(),
            "\r\nEnter the complete path and name of the file to be copied\r\n"
            "(i.e - C:\\ZELB\\ZELB.EXE)\r\n"
            "c:\\a.txt\r\n"
            "Enter the complete destination path\r\n"
            "(i.e - C:\\)\r\n"
            "c:\\save\\b.txt  \r\n"
            "\x1b[s\x1b[u");
  // The answers are trimmed and upper-cased before use: the two blanks typed after b.txt are
  // echoed, but reach neither the file name nor the log.
  EXPECT_EQ(t.Files("SAVE"), (Files{{"B.TXT", "alpha"}}));
  EXPECT_EQ(t.ShellLogText(), "   Copy     : C:\\A.TXT C:\\SAVE\\B.TXT\r\n");

  // The source fails its test, so the second entry is the key for the pause and not a destination.
  t.script = {"c:\\nope.txt\r", " "};
  EXPECT_EQ(CopyCommand(t.s, "COPY"), Next::kPrompt);
  EXPECT_TRUE(t.TakeScreen().ends_with(
      "c:\\nope.txt\r\n\r\nc:\\nope.txt was not found, please try again.\r\n\r\n"
      "[More]\b \b\b \b\b \b\b \b\b \b\b \b"));
  EXPECT_EQ(t.ShellLogText(), "   Copy     : C:\\A.TXT C:\\SAVE\\B.TXT\r\n");
}

TEST(MoveCommand, MovesLogsAndEndsWithANewLine) {
  CopySession t;
  EXPECT_EQ(MoveCommand(t.s, "MOVE C:\\A.TXT C:\\SAVE"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(), "\x1b[s\x1b[u\r\n");
  EXPECT_EQ(t.Files("SAVE"), (Files{{"A.TXT", "alpha"}}));
  EXPECT_FALSE(t.disk.Contents("/host/A.TXT"));
  EXPECT_EQ(t.ShellLogText(), "   MOVED    : C:\\A.TXT C:\\SAVE\r\n");

  // The destination typed here is the root, so the file goes back to where the test began.
  t.script = {"c:\\save\\a.txt\r", "c:\\\r"};
  EXPECT_EQ(MoveCommand(t.s, "MOVE"), Next::kPrompt);
  EXPECT_TRUE(
      t.TakeScreen().starts_with("\r\nEnter the complete path and name of the file to be moved\r\n"
                                 "(i.e - C:\\ZELB\\ZELB.EXE)\r\n"));
  EXPECT_EQ(t.disk.Contents("/host/A.TXT"), "alpha");
  EXPECT_NE(t.ShellLogText().find("   MOVED    : C:\\SAVE\\A.TXT C:\\\r\n"), std::string::npos);
}

TEST(CopyCommand, TypedShellTextNeverRedirectsOrChains) {
  CopySession t;
  // Blanks split a line into names, so the lines with a surplus word copy nothing, whereas ;DEL
  // and the quoted $(RM)`X` are simply part of a file name.
  for (std::string line :
       {"COPY C:\\A.TXT C:\\SAVE\\B.TXT > C:\\SAVE\\C.TXT", "COPY C:\\A.TXT C:\\SAVE|DEL C:\\A.TXT",
        "COPY C:\\A.TXT C:\\SAVE\\X.TXT & DEL C:\\A.TXT", "COPY C:\\A.TXT C:\\SAVE\\Y.TXT;DEL",
        "COPY C:\\A.TXT \"C:\\SAVE\\$(RM)`X`\"", "COPY C:\\A.TXT C:\\SAVE\\N\nDEL C:\\A.TXT",
        "COPY C:\\A.TXT <C:\\SAVE\\Z.TXT"}) {
    CopyCommand(t.s, line);
  }
  // The moves come after the copies because the one that succeeds takes A.TXT away.
  for (std::string line : {"MOVE C:\\A.TXT C:\\SAVE\\M.TXT > C:\\SAVE\\R.TXT",
                           "MOVE C:\\A.TXT C:\\SAVE\\M.TXT|COPY"}) {
    MoveCommand(t.s, line);
  }
  // Only the last move was whole: its destination is a name with a '|'.
  EXPECT_EQ(t.Files(""), Files{});
  EXPECT_EQ(t.Files("SAVE"),
            (Files{{"$(RM)`X`", "alpha"}, {"M.TXT|COPY", "alpha"}, {"Y.TXT;DEL", "alpha"}}));
  EXPECT_TRUE(t.spawner.runs().empty());
}

}  // namespace
}  // namespace korvash
