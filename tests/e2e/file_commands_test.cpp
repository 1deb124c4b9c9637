// DIR, TYPE, COPY, MOVE, SHOW, VIEW and DOWNLOAD in a local session of the
// real program on the demo host.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "shell/file_commands.h"

namespace korvash::testing {
namespace {

// A local session without pause prompts in the middle of a listing.
SessionSetup WithoutPauses() {
  SessionSetup setup;
  // This does not remove the pause at the end of DIR, TYPE or SHOW, so the tests wait for kPause
  // there and send a space to get back to the prompt.
  setup.caller = {"PageLength=0"};
  return setup;
}

// Types a line and waits for `until`; what the screen showed meanwhile,
// without escape sequences.
std::string Shown(E2eSession& session, const std::string& typed, const std::string& until) {
  // Escape sequences are removed only after the wait, so `until` has to be text that the program
  // sends in one piece, without colour changes inside it.
  return WithoutEscapes(session.Until(typed, until));
}

TEST(FileCommands, DirListsTheDirectoryAndLeavesNoTemporaryFile) {
  E2eSession session(WithoutPauses());
  // A fatal failure inside LogIn leaves only LogIn; the macro makes it end the test as well.
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  // Stopping at the pause keeps DIR unfinished, which is what lets its temporary file be seen
  // below.
  const std::string listing = Shown(session, "dir c:\\files\r", kPause);
  EXPECT_NE(listing.find(" Volume in drive C has no label\r\n Directory of C:\\FILES\r\n\r\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\r\nHELLO    TXT            90 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\r\nSAMPLE   BIN           256 "), std::string::npos) << listing;
  // HELLO.TXT and SAMPLE.BIN give 90 + 256 = 346 bytes, so the other two counted entries add
  // nothing.
  EXPECT_NE(listing.find("        4 file(s)            346 bytes\r\n"), std::string::npos);
  // The listing's file, the session's own, is there while DIR runs, and
  // only then.
  const std::string temp = "KORVASH/" + DirTempFileName(0, session.run->pid());
  EXPECT_TRUE(session.host.ReadHostFile(temp)) << temp;
  // Waiting for the prompt makes sure DIR has finished before the file is expected to be gone.
  Shown(session, " ", kPrompt);
  EXPECT_FALSE(session.host.ReadHostFile(temp));
  EXPECT_NE(session.ShellLog().find("   Directory: C:\\FILES\r\n"), std::string::npos);
}

TEST(FileCommands, TypeShowsTheFileAndComesBackToThePrompt) {
  E2eSession session(WithoutPauses());
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  const std::string shown = Shown(session, "type c:\\files\\hello.txt\r", kPause);
  EXPECT_NE(shown.find("\r\nHello from the Korvash demo host.\r\n"
                       "This file is here to be typed, copied and downloaded.\r\n"),
            std::string::npos)
      << shown;
  // The space ends the pause. TYPE returns to a bare prompt, unlike SHOW, after which the header
  // is drawn again.
  const std::string after = Shown(session, " ", kPrompt);
  EXPECT_EQ(after.find("Korvash Version"), std::string::npos) << "no header: " << after;
  EXPECT_NE(session.ShellLog().find("   Typed    : C:\\FILES\\HELLO.TXT\r\n"), std::string::npos);
}

TEST(FileCommands, CopyAndMoveChangeExactlyWhatTheyNameAndNothingTypedRedirects) {
  E2eSession session(WithoutPauses());
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  // Taken after the login, so what the login itself writes is not among the changes.
  const HostSnapshot before = session.host.Snapshot();
  // The first two lines form a chain, so FILES/COPY.TXT comes and goes between the snapshots. The
  // lines with > and | must leave no trace, while ; & and $( ) in the last two are plain
  // characters of a file name.
  for (const char* line :
       {"copy c:\\files\\hello.txt c:\\files\\copy.txt", "move c:\\files\\copy.txt c:\\data",
        "copy c:\\files\\hello.txt c:\\files\\x.txt > c:\\files\\y.txt",
        "copy c:\\files\\hello.txt c:\\files\\z.txt | del c:\\files\\hello.txt",
        "copy c:\\files\\hello.txt \"c:\\files\\a;b&c$(d)\"",
        "move c:\\files\\sample.bin c:\\files\\s.bin;del"}) {
    Shown(session, std::string(line) + "\r", kPrompt);
  }
  std::vector<std::string> changes = SnapshotChanges(before, session.host.Snapshot());
  // The session keeps writing its logs and records while the commands run; those changes are
  // expected and dropped.
  std::erase_if(changes, [](const std::string& change) {
    return change.ends_with("KORVASH.LOG") || change.ends_with("bbs.log") ||
           change.ends_with("BBS.LOG") || change.ends_with("control.dat") ||
           change.ends_with("userfile.dat");
  });
  // Sorted so that the comparison does not depend on the order in which changes are reported;
  // "new" comes before "removed".
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"new DATA/COPY.TXT", "new FILES/A;B&C$(D)",
                                               "new FILES/S.BIN;DEL", "removed FILES/SAMPLE.BIN"}));
  // Two missing files would compare equal here, but the list above has already shown that
  // DATA/COPY.TXT exists.
  EXPECT_EQ(session.host.ReadHostFile("DATA/COPY.TXT"),
            session.host.ReadHostFile("FILES/HELLO.TXT"));
  // Compared with the earlier snapshot, because SAMPLE.BIN itself is gone after the move.
  EXPECT_EQ(session.host.ReadHostFile("FILES/S.BIN;DEL"), before.at("FILES/SAMPLE.BIN"));
  const std::string log = session.ShellLog();
  EXPECT_NE(log.find("   Copy     : C:\\FILES\\HELLO.TXT C:\\FILES\\COPY.TXT\r\n"),
            std::string::npos);
  // The log names the destination as given, the folder, and not the resulting file.
  EXPECT_NE(log.find("   MOVED    : C:\\FILES\\COPY.TXT C:\\DATA\r\n"), std::string::npos);
}

TEST(FileCommands, ShowViewAndDownload) {
  E2eSession session(WithoutPauses());
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  const std::string menu = Shown(session, "show logoff\r", kPause);
  EXPECT_NE(menu.find("  Leaving Korvash Demo BBS"), std::string::npos) << menu;
  EXPECT_NE(menu.find("  Operator only: BBS.LOG is rotated on Sundays."), std::string::npos);
  EXPECT_NE(Shown(session, " ", kPrompt).find("Korvash Version"), std::string::npos)
      << "the header";

  // VIEW asks for a number; answering 1 opens NETWORK.LOG, as the log entry checked below
  // confirms.
  Shown(session, "view\r", "Which log would you care to see? ");
  const std::string log = Shown(session, "1\r", kPrompt);
  EXPECT_NE(log.find("12-22-26 03:00 Mail run started\r\n"), std::string::npos) << log;
  EXPECT_NE(session.ShellLog().find("   Viewed   : \\DATA\\NETWORK.LOG\r\n"), std::string::npos);

  // The sysop's terminal shows colours: the prompt is in pieces between
  // colour sequences.
  const std::string announced = Shown(session, "download c:\\files\\sample.bin\r", "Zmodem");
  EXPECT_NE(announced.find("Protocol (? for list) [Enter=Zmodem"), std::string::npos) << announced;
  EXPECT_NE(announced.find("Filename : C:\\FILES\\SAMPLE.BIN\r\n"
                           "File Size: 256 bytes\r\n"),
            std::string::npos)
      << announced;
  // Checked while the protocol question is still open: the entry is written before the caller
  // chooses.
  EXPECT_NE(session.ShellLog().find("   Download : C:\\FILES\\SAMPLE.BIN\r\n"), std::string::npos);
  // A local caller: the filled-in command line is shown, nothing runs.
  const std::string shown = Shown(session, "\r", kPrompt);
  // The empty answer took the default, Zmodem, whose command line is shown with the DOS path
  // filled in.
  EXPECT_NE(shown.find("Ready to Send File(s) (Ctrl-X to Cancel)\r\n"
                       "sz -b C:\\FILES\\SAMPLE.BIN\r\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace korvash::testing
