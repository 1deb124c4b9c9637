/*
 * Checks the two ways through SHOW: without a name it prints its usage and stays at the prompt;
 * with one it clears the screen, shows the menu file and pauses. Nothing is written to either log.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/shell_session.h"
#include "shell/file_commands.h"

namespace korvash {
namespace {

using testing::ShellSession;

TEST(ShowCommand, WithoutANameShowsTheUsage) {
  ShellSession t;
  EXPECT_EQ(ShowCommand(t.s, "SHOW"), Next::kPrompt);
  EXPECT_EQ(t.TakeScreen(),
            "\r\n"
            "  Command: SHOW <filename>  NOTE: .mnu extension is not necessary\r\n" +
                std::string(75, '\xC4') +
                "\r\n"
                "  This command allows you to easily view .mnu files from remote.\r\n"
                "\r\n"
                "     EXAMPLE: 'SHOW logoff'\r\n"
                "               {Displays \\txt\\logoff.mnu}\r\n"
                "\r\n");
  EXPECT_EQ(ShowCommand(t.s, "SHOWX"), Next::kPrompt);  // position 6 is past the end
}

TEST(ShowCommand, ClearsShowsTheScreenAndPausesLoggingNothing) {
  ShellSession t;
  t.s.TextDir = "C:\\TXT\\";
  t.s.UserRecord.SetSecurityLevel(10);
  // The user has security level 10, and the line that starts with !100 is not expected on the
  // screen.
  t.WriteFile("TXT/LOGOFF.MNU", "Bye now\r\n!100For the sysop\r\n");
  t.script = {" "};
  EXPECT_EQ(ShowCommand(t.s, "SHOW LOGOFF"), Next::kHeader);
  EXPECT_EQ(t.TakeScreen(), "\x1b[2JBye now\r\n[More]\b \b\b \b\b \b\b \b\b \b\b \b");
  t.script = {" "};
  // A name without a menu file gives no message, just the cleared screen and the pause.
  EXPECT_EQ(ShowCommand(t.s, "SHOW NOSUCH"), Next::kHeader);
  EXPECT_EQ(t.TakeScreen(), "\x1b[2J[More]\b \b\b \b\b \b\b \b\b \b\b \b");
  EXPECT_EQ(t.ShellLogText(), "");
  EXPECT_EQ(t.HostLogText(), "");
}

}  // namespace
}  // namespace korvash
