#include <gtest/gtest.h>

#include <string>

#include "harness/shell_session.h"
#include "host/records.h"
#include "shell/file_commands.h"

namespace korvash {
namespace {

using testing::ShellSession;

// The prompt and its removal: six times back, blank, back, once for each character of "[More]".
const std::string kPause = "[More]\b \b\b \b\b \b\b \b\b \b\b \b";

TEST(DownloadCommand, AnnouncesTheFileAndItsWholeSize) {
  ShellSession t;
  t.WriteFile("FILES/BIG.ZIP", std::string(12345678, 'z'));
  EXPECT_EQ(DownloadCommand(t.s, "DOWNLOAD C:\\FILES\\BIG.ZIP"), Next::kHeader);
  // A plain terminal: the rules are empty lines.  The download run's menu
  // comes after.
  const std::string announced =
      "\r\n\r\n"
      "Filename : C:\\FILES\\BIG.ZIP\r\n"
      "File Size: 12345678 bytes\r\n"
      "\r\n";
  EXPECT_EQ(t.TakeScreen().substr(0, announced.size()), announced);
  EXPECT_EQ(t.ShellLogText(), "   Download : C:\\FILES\\BIG.ZIP\r\n");
}

TEST(DownloadCommand, HandsTheCheckedNameToTheDownloadRunWithEveryProtocol) {
  ShellSession t;
  t.WriteFile("FILES/A.ZIP", "zip");
  // A protocol for single files only: a batch name is offered it too.
  ProtocolRecord xmodem = ProtocolRecord::New();
  xmodem.SetProtocolKey('X');
  xmodem.SetProtocolName("Xmodem");
  xmodem.SetProtocolBatch(0);
  xmodem.SetProtocolCommand("sx %3");
  t.WriteRecord("download.cfg", 1, xmodem);
  for (const std::string name : {"C:\\FILES\\A.ZIP", "C:\\FILES\\*.*"}) {
    t.script = {"X"};
    t.TakeScreen();
    DownloadCommand(t.s, "DOWNLOAD " + name);
    // A local caller is shown the command line the run filled in.
    const std::string screen = t.TakeScreen();
    EXPECT_NE(screen.find("(X) Xmodem"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Ready to Send File(s) (Ctrl-X to Cancel)\r\nsx " + name + "\r\n"),
              std::string::npos)
        << screen;
  }
  t.script = {" ", "X"};
  DownloadCommand(t.s, "DOWNLOAD C:\\FILES\\NONE.ZIP");
  EXPECT_EQ(t.TakeScreen().find("Protocol"), std::string::npos);
}

TEST(DownloadCommand, ABatchIsNotTested) {
  ShellSession t;
  // With graphics on, the rule is drawn as 30 line characters; a plain terminal gets an empty
  // line.
  t.s.GraphicsMode = 1;
  EXPECT_EQ(DownloadCommand(t.s, "DOWNLOAD C:\\NOWHERE\\*.*"), Next::kHeader);
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("C:\\NOWHERE\\*.*"), std::string::npos);
  EXPECT_NE(screen.find("Batch Download (byte total unavailable)"), std::string::npos);
  EXPECT_NE(screen.find(std::string(30, '\xC4')), std::string::npos);
  EXPECT_EQ(t.ShellLogText(), "   Download : C:\\NOWHERE\\*.*\r\n");
}

TEST(DownloadCommand, RefusesDirectoriesAndWhatIsNotThere) {
  ShellSession t;
  // A size of 0 is refused like a missing file, since there is nothing to send.
  t.WriteFile("FILES/EMPTY.ZIP", "");
  struct Case {
    std::string line, text;
  };
  const Case cases[] = {
      {"DOWNLOAD C:\\FILES\\", " C:\\FILES\\ is a directory, not a filename"},
      {"DOWNLOAD C:\\FILES\\NOPE.ZIP",
       "C:\\FILES\\NOPE.ZIP was not found on disk, Please try again."},
      {"DOWNLOAD C:\\FILES\\EMPTY.ZIP",
       "C:\\FILES\\EMPTY.ZIP was not found on disk, Please try again."},
      {"DOWNLOAD C:\\FILES", "C:\\FILES was not found on disk, Please try again."},
      // A missing directory is as absent as a missing file.
      {"DOWNLOAD C:\\NODIR\\X.ZIP", "C:\\NODIR\\X.ZIP was not found on disk, Please try again."},
  };
  for (const Case& c : cases) {
    t.script = {" "};
    EXPECT_EQ(DownloadCommand(t.s, c.line), Next::kHeader) << c.line;
    EXPECT_EQ(t.TakeScreen(), "\r\n" + c.text + "\r\n\r\n" + kPause) << c.line;
  }
  EXPECT_EQ(t.ShellLogText(), "");
}

TEST(DownloadCommand, AsksForTheNameAndAnEmptyAnswerGoesBack) {
  ShellSession t;
  t.WriteFile("FILES/A.ZIP", "zip");
  // Blanks alone are trimmed to an empty name, which ends the command without a pause or a log
  // line.
  t.script = {"   \r"};
  EXPECT_EQ(DownloadCommand(t.s, "DOWNLOAD"), Next::kHeader);
  EXPECT_EQ(t.TakeScreen(),
            "\r\nPlease enter the complete path and filename you wish to download\r\n   \r\n");
  t.script = {"c:\\files\\a.zip\r"};
  EXPECT_EQ(DownloadCommand(t.s, "DOWNLOADS"), Next::kHeader);  // position 10 is past the end
  EXPECT_NE(t.TakeScreen().find("File Size: 3 bytes\r\n"), std::string::npos);
  EXPECT_EQ(t.ShellLogText(), "   Download : C:\\FILES\\A.ZIP\r\n");
}

}  // namespace
}  // namespace korvash
