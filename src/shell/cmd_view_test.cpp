/*
 * Types one answer into VIEW's menu at a time and compares the whole screen and the log lines that
 * follow from it. The shell log lies in the data directory beside the logs being viewed, so it is
 * read from there.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/shell_session.h"
#include "shell/file_commands.h"

namespace korvash {
namespace {

using testing::ShellSession;

const std::string kRule(28, '\xC4');
const std::string kBox = "\r\n" + kRule +
                         "\r\n"
                         " [1] Display NETWORK.LOG  \r\n"
                         " [2] Display DAYSTATS.LOG \r\n"
                         " [3] Display BBS.LOG      \r\n" +
                         kRule + "\r\nWhich log would you care to see? ";

TEST(ViewCommand, ShowsTheChosenLogAndNamesDataInTheLog) {
  ShellSession t;
  t.s.DataDir = "C:\\HOSTDATA\\";
  t.WriteFile("HOSTDATA/NETWORK.LOG", "net line\r\n");
  t.WriteFile("HOSTDATA/daystats.log", "stats line\r\n");
  t.WriteFile("HOSTDATA/BBS.LOG", "bbs line\r\n");
  struct Case {
    std::string key, shown, logged;
  };
  // The answers 4 and empty match no key, so the box appears but no file is shown and nothing is
  // logged.
  const Case cases[] = {
      {"1", "net line\r\n", "   Viewed   : \\DATA\\NETWORK.LOG\r\n"},
      {"2", "stats line\r\n", "   Viewed   : \\DATA\\DAYSTATS.LOG\r\n"},
      {"3", "bbs line\r\n", "   Viewed   : \\DATA\\BBS.LOG\r\n"},
      {"4", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Earlier cases leave their lines in the log, so each case compares against the text from
    // before it ran.
    const std::string log_before = t.ReadFile("HOSTDATA/KORVASH.LOG");
    t.script = {c.key + "\r"};
    EXPECT_EQ(ViewCommand(t.s, "VIEW"), Next::kPrompt);
    EXPECT_EQ(t.TakeScreen(), kBox + c.key + "\r\n" + c.shown + "\r\n") << c.key;
    EXPECT_EQ(t.ReadFile("HOSTDATA/KORVASH.LOG"), log_before + c.logged) << c.key;
  }
}

TEST(ViewCommand, AMissingLogIsReported) {
  ShellSession t;
  t.script = {"1\r"};
  ViewCommand(t.s, "VIEW");
  EXPECT_NE(t.TakeScreen().find("File: C:\\DATA\\NETWORK.LOG missing. \r\n"), std::string::npos);
  EXPECT_EQ(t.HostLogText(), "CH 0 File: C:\\DATA\\NETWORK.LOG missing. \r\n");
  // ViewCommand logs after ShowFile whatever came of it, so a missing file is still entered as
  // viewed.
  EXPECT_EQ(t.ShellLogText(), "   Viewed   : \\DATA\\NETWORK.LOG\r\n");
}

}  // namespace
}  // namespace korvash
