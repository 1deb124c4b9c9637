// DIR, TYPE, COPY, MOVE, SHOW, VIEW and DOWNLOAD in a local session of the
// real program on the demo host.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "shell/file_commands.h"

namespace korvash::testing {
namespace {

const std::string kPrompt = "Korvash:\\>";
const std::string kPause = "[Press any key]";

// googletest builds a new object for each test, so every test has its own host and its own
// program. EnterShell comes first, because Until needs a session that takes commands.
class FileCommandsSession : public ::testing::Test {
 protected:
  FileCommandsSession() : host(Demo()) {
    // No pause prompts in the middle of a listing.
    host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
    RunOptions options;
    options.args = {"0"};
    options.charset = "cp437";
    run.emplace(host, options);
  }

  // Static because the constructor calls it to build `host`, before the object itself is complete.
  static HostOptions Demo() {
    HostOptions demo;
    demo.date = "261222";
    return demo;
  }

  void EnterShell() { ASSERT_TRUE(run->LogIn(Side::kConsole, host.password())); }

  // Types a line and waits for `until`; what the screen showed meanwhile,
  // without escape sequences.
  std::string Until(const std::string& typed, const std::string& until) {
    // The mark is taken before the keys are sent. Taken afterwards, it could miss output that had
    // already arrived.
    const size_t start = run->transcript(Side::kConsole).size();
    run->Send(Side::kConsole, typed);
    if (!run->Expect(Side::kConsole, until)) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded here and the empty string makes the caller's searches fail as well.
      ADD_FAILURE() << "no " << until << " after " << typed;
      return "";
    }
    return WithoutEscapes(run->transcript(Side::kConsole).substr(start));
  }

  std::string ShellLog() const { return host.ReadHostFile("DATA/KORVASH.LOG").value_or(""); }

  // Declared before `run` and so destroyed after it: the run is over before its host goes away.
  HostFixture host;
  std::optional<ProgramRun> run;
};

TEST_F(FileCommandsSession, DirListsTheDirectoryAndLeavesNoTemporaryFile) {
  ASSERT_NO_FATAL_FAILURE(EnterShell());
  const std::string listing = Until("dir c:\\files\r", kPause);
  EXPECT_NE(listing.find(" Volume in drive C has no label\r\n Directory of C:\\FILES\r\n\r\n"),
            std::string::npos)
      << listing;
  // Name and extension stand in columns, the name filled up to eight characters with one space
  // after it.
  EXPECT_NE(listing.find("\r\nHELLO    TXT            90 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\r\nSAMPLE   BIN           256 "), std::string::npos) << listing;
  // HELLO.TXT with 90 bytes and SAMPLE.BIN with 256 make up the 346, so the other two entries
  // counted add nothing.
  EXPECT_NE(listing.find("        4 file(s)            346 bytes\r\n"), std::string::npos);
  // The listing's file, the session's own, is there while DIR runs, and
  // only then.
  const std::string temp = "KORVASH/" + DirTempFileName(0, run->pid());
  EXPECT_TRUE(host.ReadHostFile(temp)) << temp;
  // The key ends the pause, and waiting for the prompt ensures DIR has finished before the file is
  // looked for again.
  Until(" ", kPrompt);
  EXPECT_FALSE(host.ReadHostFile(temp));
  EXPECT_NE(ShellLog().find("   Directory: C:\\FILES\r\n"), std::string::npos);
}

TEST_F(FileCommandsSession, TypeShowsTheFileAndComesBackToThePrompt) {
  ASSERT_NO_FATAL_FAILURE(EnterShell());
  const std::string shown = Until("type c:\\files\\hello.txt\r", kPause);
  EXPECT_NE(shown.find("\r\nHello from the Korvash demo host.\r\n"
                       "This file is here to be typed, copied and downloaded.\r\n"),
            std::string::npos)
      << shown;
  const std::string after = Until(" ", kPrompt);
  // TYPE comes back without the header, whereas SHOW, tested below, prints it again.
  EXPECT_EQ(after.find("Korvash Version"), std::string::npos) << "no header: " << after;
  EXPECT_NE(ShellLog().find("   Typed    : C:\\FILES\\HELLO.TXT\r\n"), std::string::npos);
}

TEST_F(FileCommandsSession, CopyAndMoveChangeExactlyWhatTheyNameAndNothingTypedRedirects) {
  ASSERT_NO_FATAL_FAILURE(EnterShell());
  // Taken after the login, so that what the login writes is not counted as a change made by the
  // commands.
  const HostSnapshot before = host.Snapshot();
  for (const char* line :
       {"copy c:\\files\\hello.txt c:\\files\\copy.txt", "move c:\\files\\copy.txt c:\\data",
        "copy c:\\files\\hello.txt c:\\files\\x.txt > c:\\files\\y.txt",
        "copy c:\\files\\hello.txt c:\\files\\z.txt | del c:\\files\\hello.txt",
        "copy c:\\files\\hello.txt \"c:\\files\\a;b&c$(d)\"",
        "move c:\\files\\sample.bin c:\\files\\s.bin;del"}) {
    // Waiting for the prompt each time means one command has finished before the next is typed.
    Until(std::string(line) + "\r", kPrompt);
  }
  std::vector<std::string> changes = SnapshotChanges(before, host.Snapshot());
  // These are files the session writes on its own account, whatever is typed.
  std::erase_if(changes, [](const std::string& change) {
    return change.ends_with("KORVASH.LOG") || change.ends_with("bbs.log") ||
           change.ends_with("BBS.LOG") || change.ends_with("control.dat") ||
           change.ends_with("userfile.dat");
  });
  // The vectors are compared element by element, so the order in which the changes were found must
  // not matter.
  std::sort(changes.begin(), changes.end());
  // Only the net effect shows: COPY.TXT was made in FILES and then moved, so it is new in DATA
  // alone. The lines with > and | leave no X.TXT, Y.TXT or Z.TXT, and HELLO.TXT is not removed. In
  // the last two lines the characters & $ ; simply become part of a file name.
  EXPECT_EQ(changes, (std::vector<std::string>{"new DATA/COPY.TXT", "new FILES/A;B&C$(D)",
                                               "new FILES/S.BIN;DEL", "removed FILES/SAMPLE.BIN"}));
  EXPECT_EQ(host.ReadHostFile("DATA/COPY.TXT"), host.ReadHostFile("FILES/HELLO.TXT"));
  // The source is gone after the move, so its contents come from the earlier snapshot.
  EXPECT_EQ(host.ReadHostFile("FILES/S.BIN;DEL"), before.at("FILES/SAMPLE.BIN"));
  const std::string log = ShellLog();
  EXPECT_NE(log.find("   Copy     : C:\\FILES\\HELLO.TXT C:\\FILES\\COPY.TXT\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("   MOVED    : C:\\FILES\\COPY.TXT C:\\DATA\r\n"), std::string::npos);
}

TEST_F(FileCommandsSession, ShowViewAndDownload) {
  ASSERT_NO_FATAL_FAILURE(EnterShell());
  const std::string menu = Until("show logoff\r", kPause);
  EXPECT_NE(menu.find("  Leaving Korvash Demo BBS"), std::string::npos) << menu;
  EXPECT_NE(menu.find("  Operator only: BBS.LOG is rotated on Sundays."), std::string::npos);
  EXPECT_NE(Until(" ", kPrompt).find("Korvash Version"), std::string::npos) << "the header";

  Until("view\r", "Which log would you care to see? ");
  const std::string log = Until("1\r", kPrompt);
  EXPECT_NE(log.find("12-22-26 03:00 Mail run started\r\n"), std::string::npos) << log;
  EXPECT_NE(ShellLog().find("   Viewed   : \\DATA\\NETWORK.LOG\r\n"), std::string::npos);

  // The sysop's terminal shows colours: the prompt is in pieces between
  // colour sequences.
  const std::string announced = Until("download c:\\files\\sample.bin\r", "Zmodem");
  EXPECT_NE(announced.find("Protocol (? for list) [Enter=Zmodem"), std::string::npos) << announced;
  EXPECT_NE(announced.find("Filename : C:\\FILES\\SAMPLE.BIN\r\n"
                           "File Size: 256 bytes\r\n"),
            std::string::npos)
      << announced;
  EXPECT_NE(ShellLog().find("   Download : C:\\FILES\\SAMPLE.BIN\r\n"), std::string::npos);
  // A local caller: the filled-in command line is shown, nothing runs.
  const std::string shown = Until("\r", kPrompt);
  EXPECT_NE(shown.find("Ready to Send File(s) (Ctrl-X to Cancel)\r\n"
                       "sz -b C:\\FILES\\SAMPLE.BIN\r\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace korvash::testing
