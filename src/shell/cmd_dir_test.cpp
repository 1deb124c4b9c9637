#include <gtest/gtest.h>

#include <string>

#include "harness/shell_session.h"
#include "platform/posix/terminal.h"
#include "shell/file_commands.h"
#include "term/session_end.h"

namespace korvash {
namespace {

using testing::ShellSession;

// The same file as TempFileName in DirSession, seen from the host's side: drive C is /host.
constexpr char kTemp[] = "/host/KORVASH/KORVASH.TMP";

struct DirSession : ShellSession {
  DirSession() {
    loop.TempFileName = "C:\\KORVASH\\KORVASH.TMP";
    WriteFile("FILES/README.TXT", "hello");
  }
  CommandLoopState loop;
};

TEST(DirCommand, ShowsTheListingPausesAndRemovesTheTemporaryFile) {
  DirSession t;
  t.script = {" "};
  EXPECT_EQ(DirCommand(t.s, t.loop, "DIR C:\\FILES"), Next::kHeader);
  const std::string screen = t.TakeScreen();
  EXPECT_TRUE(
      screen.starts_with("\x1b[s\x1b[u\r\n"
                         " Volume in drive C has no label\r\n"
                         " Directory of C:\\FILES\r\n"
                         "\r\n"
                         ".            <DIR>         "))
      << screen;
  EXPECT_NE(screen.find("\r\nREADME   TXT             5 "), std::string::npos);
  EXPECT_TRUE(screen.ends_with(" bytes free\r\n\r\n[More]\b \b\b \b\b \b\b \b\b \b\b \b"))
      << screen;
  EXPECT_EQ(t.ShellLogText(), "   Directory: C:\\FILES\r\n");
  EXPECT_EQ(t.HostLogText(), "");
  EXPECT_FALSE(t.disk.Contents(kTemp));
}

TEST(DirCommand, AsksForThePathAndTakesItAsTyped) {
  DirSession t;
  t.script = {"\r"};
  EXPECT_EQ(DirCommand(t.s, t.loop, "DIR"), Next::kHeader);
  EXPECT_EQ(t.TakeScreen(),
            "\r\nPlease enter the full pathname to the directory (i.e. - C:\\ZELB)\r\n\r\n");
  EXPECT_EQ(t.ShellLogText(), "");
  EXPECT_FALSE(t.disk.Contents(kTemp));

  t.script = {"c:\\files\r", " "};
  EXPECT_EQ(DirCommand(t.s, t.loop, "DIR"), Next::kHeader);
  EXPECT_NE(t.TakeScreen().find(" Directory of C:\\FILES\r\n"), std::string::npos);
  EXPECT_EQ(t.ShellLogText(), "   Directory: c:\\files\r\n");
}

TEST(DirCommand, ShowsWhatDosSaysAboutAMissingDirectory) {
  DirSession t;
  t.script = {" "};
  DirCommand(t.s, t.loop, "DIR C:\\NOSUCH\\");
  EXPECT_NE(t.TakeScreen().find("\r\nPath not found\r\n"), std::string::npos);
  EXPECT_FALSE(t.disk.Contents(kTemp));
}

// Out of descriptors, the temporary file cannot be made: the caller is
// told so, not that the file is missing.
TEST(DirCommand, ATemporaryFileThatCannotBeMadeForWantOfDescriptorsIsToldAsSuch) {
  DirSession t;
  t.disk.Fail(FakeDisk::Op::kCreateNew, kTemp, EMFILE);
  t.script = {" "};
  EXPECT_EQ(DirCommand(t.s, t.loop, "DIR C:\\FILES"), Next::kHeader);
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("Too many open files\r\n\r\n[More]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("missing"), std::string::npos) << screen;
  EXPECT_EQ(t.HostLogText(), "");
}

TEST(DirCommand, TheTemporaryFileGoesAlsoWhenTheSessionEndsInTheListing) {
  DirSession t;
  t.loop.TempFileName.clear();  // composed from MainDir when the loop has not
  const std::string temp = "/host/KORVASH/" + DirTempFileName(t.s.NodeNumber, sys::GetPid());
  t.s.PageLength = 3;
  bool paused = false;
  t.waiter.on_wait = [&](Waiter::TimePoint) -> bool {
    paused = true;
    EXPECT_TRUE(t.disk.Contents(temp));
    throw ProgramEnd{0};
  };
  EXPECT_THROW(DirCommand(t.s, t.loop, "DIR C:\\FILES"), ProgramEnd);
  EXPECT_TRUE(paused);
  EXPECT_FALSE(t.disk.Contents(temp));
}

TEST(DirCommand, TheTemporaryFileNameIsTheNodesAndTheProcesss) {
  struct Case {
    int node;
    long process;
    const char* name;
  };
  // The last five characters are the process number in base 36: 1234 is 34 * 36 + 10, so Y and A
  // after three zeros. With K and two digits for the node the name fills the eight characters DOS
  // allows.
  for (const Case& c : {Case{0, 0, "K0000000.TMP"}, Case{3, 1234, "K03000YA.TMP"},
                        Case{64, 4194303, "K642HWCF.TMP"}}) {
    EXPECT_EQ(DirTempFileName(c.node, c.process), c.name) << c.node << " " << c.process;
  }
}

TEST(DirCommand, ALeftoverOfTheSessionsOwnNameInAnyCaseIsReplacedAndGoes) {
  DirSession t;
  t.script = {" "};
  // A leftover of a session that ended without its cleanup, in lower case,
  // holding another listing.
  t.WriteFile("KORVASH/korvash.tmp", "Directory of C:\\ELSEWHERE\r\n");
  DirCommand(t.s, t.loop, "DIR C:\\FILES");
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("README   TXT"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ELSEWHERE"), std::string::npos) << screen;
  EXPECT_FALSE(t.disk.Contents("/host/KORVASH/korvash.tmp"));
  EXPECT_FALSE(t.disk.Contents(kTemp));
}

TEST(DirCommand, TypedRedirectionsAndCommandsAreWordsOfTheListing) {
  DirSession t;
  for (std::string line : {"DIR C:\\ > C:\\KORVASH\\X.TXT", "DIR C:\\|DEL C:\\FILES\\README.TXT",
                           "DIR C:\\;TOUCH X", "DIR \"C:\\ & ECHO\" >> C:\\Y", "DIR $(TOUCH Z)",
                           "DIR C:\\<C:\\FILES\\README.TXT", "DIR C:\\\nTOUCH W"}) {
    t.script = {" "};
    DirCommand(t.s, t.loop, line);
  }
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("Too many parameters - >\r\n"), std::string::npos);
  auto listed = t.disk.List("/host");
  std::vector<std::string> names;
  for (const DirEntry& entry : listed.value()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CTL", "DATA", "FILES", "KORVASH"}));
  EXPECT_TRUE(t.disk.List("/host/KORVASH").value().empty());
  EXPECT_EQ(t.disk.Contents("/host/FILES/README.TXT"), "hello");
  EXPECT_TRUE(t.spawner.runs().empty());
}

}  // namespace
}  // namespace korvash
