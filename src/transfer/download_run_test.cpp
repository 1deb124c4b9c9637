#include "transfer/download_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/shell_session.h"
#include "host/records.h"

namespace korvash {
namespace {

using testing::ShellSession;

class DownloadRunTest : public ::testing::Test {
 protected:
  DownloadRunTest() {
    UserRecord user = UserRecord::New();
    user.SetUserName("Reed Calloway");
    user.SetUserHandle("Sysop");
    user.SetSecurityLevel(255);
    user.SetDefaultProtocol('Z');
    t.s.UserRecordNumber = 1;
    t.s.UserRecord = user;
    t.WriteRecord("DATA/userfile.dat", 1, user);
    ProtocolRecord zmodem = ProtocolRecord::New();
    zmodem.SetProtocolKey('Z');
    zmodem.SetProtocolName("Zmodem");
    zmodem.SetProtocolBatch(1);
    // The tests see %3 replaced by the file name and %1 by the port number: "-p0" for the local
    // session, "-p2" on COM2.
    zmodem.SetProtocolCommand("sz -b %3 -p%1");
    t.WriteRecord("download.cfg", 1, zmodem);
    t.WriteFile("FILES/A B.ZIP", "zip");
    t.WriteFile("DSZ.LOG", "last transfer");
    // The environment belongs to the whole process, so the destructor removes the variable again
    // before other tests run.
    setenv("DSZLOG", "C:\\DSZ.LOG", 1);
  }
  ~DownloadRunTest() override { unsetenv("DSZLOG"); }

  // A remote caller on node 1, COM2; every PortOpen makes a fresh driver.
  void Remote() {
    t.MakeRemote();
    ChannelRecord channel = ChannelRecord::New();
    channel.SetCommPort(2);
    channel.SetPortBase(0x2F8);
    channel.SetPortIrq(3);
    t.WriteRecord("channels.cfg", 1, channel);
    t.s.port.channel.CommPort = 2;
    t.s.port.PortIsOpen = true;
    t.s.port.make_driver = [this](Session&, PortState&) {
      ++drivers_made;
      return std::make_unique<FakePortDriver>();
    };
  }

  std::string Activity() {
    // Records lie one after another from number 0, so node 2's starts at twice the record size.
    std::string data = t.ReadFile("CTL/control.dat");
    auto record = NodeRecord::FromBytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(data.data()) + t.s.NodeNumber * NodeRecord::kSize,
        NodeRecord::kSize));
    return record.value().NodeActivity();
  }

  ShellSession t;
  int drivers_made = 0;
};

TEST_F(DownloadRunTest, ALocalCallerIsShownTheCommandLineAndNothingRuns) {
  t.s.NodeNumber = 2;
  // Enter alone takes the user's default protocol, Z.
  t.script = {"\r"};
  DownloadRun(t.s, 0, "C:\\FILES\\A B.ZIP");
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n"
                        "sz -b C:\\FILES\\A B.ZIP -p0\r\n\r\n"),
            std::string::npos)
      << screen;
  EXPECT_TRUE(t.spawner.runs().empty());
  // The old log is deleted just before a remote transfer, so a local run leaves it.
  EXPECT_EQ(t.ReadFile("DSZ.LOG"), "last transfer");
  EXPECT_EQ(Activity(), "Downloading");
}

TEST_F(DownloadRunTest, ARemoteCallersTransferRunsWithTheFileNameAsOneWord) {
  Remote();
  t.spawner.AddProgram("sz", "/usr/bin/sz");
  t.script = {"\r"};
  t.TakeScreen();
  DownloadRun(t.s, 0, "C:\\FILES\\A B.ZIP");
  ASSERT_EQ(t.spawner.runs().size(), 1u);
  const SpawnRequest& run = t.spawner.runs()[0];
  EXPECT_EQ(run.program, "/usr/bin/sz");
  // The template's words are filled in one by one: the blank in the name
  // makes no second word, and the DOS path becomes the host's.
  EXPECT_EQ(run.argv, (std::vector<std::string>{"sz", "-b", "/host/FILES/A B.ZIP", "-p2"}));
  EXPECT_FALSE(t.disk.Contents("/host/DSZ.LOG"));
  EXPECT_EQ(Activity(), "Downloading");
  // The port was closed for the program and opened again with channels.cfg.
  EXPECT_EQ(drivers_made, 1);
  EXPECT_TRUE(t.s.port.PortIsOpen);
  const std::string screen = t.TakeScreen();
  // The local screen is cleared, shows who is downloading, and is cleared
  // again after the transfer.
  const size_t ready = screen.find("Ready to Send");
  const size_t who = screen.find("#1 Sysop (Reed Calloway) SL 255 \r\n");
  ASSERT_NE(who, std::string::npos) << screen;
  EXPECT_LT(ready, screen.find("\x1b[2J"));
  EXPECT_LT(screen.find("\x1b[2J"), who);
  EXPECT_GT(screen.rfind("\x1b[2J"), who);
}

// Whatever the caller names, the transfer program is given host paths
// (absolute ones, never a word that starts with '-'), and a batch name is
// the files it matches, in the current directory too.
TEST_F(DownloadRunTest, TheCallersNamesReachTheProgramAsHostPathsOnly) {
  Remote();
  t.spawner.AddProgram("sz", "/usr/bin/sz");
  t.WriteFile("-Y", "made by COPY x -Y");
  t.WriteFile("-ZAP.TXT", "z");
  t.WriteFile("FILES/B.TXT", "b");
  struct Case {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"-Y", {"/host/-Y"}},
      {"-Z*.*", {"/host/-ZAP.TXT"}},
      {"FILES\\*.*", {"/host/FILES/A B.ZIP", "/host/FILES/B.TXT"}},
  };
  for (const Case& c : cases) {
    t.spawner.ClearRuns();
    t.script = {"\r"};
    DownloadRun(t.s, 0, c.name);
    ASSERT_EQ(t.spawner.runs().size(), 1u) << c.name;
    std::vector<std::string> argv = {"sz", "-b"};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    argv.push_back("-p2");
    EXPECT_EQ(t.spawner.runs()[0].argv, argv) << c.name;
  }
  // *.* in the current directory: every file of it, each absolute.
  t.spawner.ClearRuns();
  t.script = {"\r"};
  DownloadRun(t.s, 0, "*.*");
  ASSERT_EQ(t.spawner.runs().size(), 1u);
  const std::vector<std::string>& argv = t.spawner.runs()[0].argv;
  ASSERT_GT(argv.size(), 4u);
  for (size_t i = 2; i + 1 < argv.size(); ++i) {
    EXPECT_TRUE(argv[i].starts_with("/host/")) << argv[i];
    EXPECT_EQ(argv[i].find('*'), std::string::npos) << argv[i];
  }
  EXPECT_NE(std::find(argv.begin(), argv.end(), "/host/-Y"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "/host/-ZAP.TXT"), argv.end());
  // A batch name that matches nothing runs nothing.
  t.spawner.ClearRuns();
  t.script = {"\r"};
  DownloadRun(t.s, 0, "-N*.*");
  EXPECT_TRUE(t.spawner.runs().empty());
  EXPECT_NE(t.TakeScreen().find("-N*.* was not found on disk"), std::string::npos);
}

// A user record's texts are written by other programs: a terminal command
// among them (here one that sets the window's title) never reaches the
// operator's screen.
TEST_F(DownloadRunTest, TheOperatorsLineShowsNoControlBytesOfTheRecord) {
  Remote();
  t.spawner.AddProgram("sz", "/usr/bin/sz");
  t.s.UserRecord.SetUserHandle("Ev\x1b]0;owned\x07il");
  t.s.UserRecord.SetUserName("Re\x1b[2Jed\r\n");
  t.WriteRecord("DATA/userfile.dat", 1, t.s.UserRecord);
  t.script = {"\r"};
  t.TakeScreen();
  DownloadRun(t.s, 0, "C:\\FILES\\A B.ZIP");
  const std::string screen = t.TakeScreen();
  EXPECT_NE(screen.find("#1 Ev ]0;owned il (Re [2Jed  ) SL 255 \r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\x1b]"), std::string::npos);
  EXPECT_EQ(screen.find('\x07'), std::string::npos);
}

TEST_F(DownloadRunTest, AProgramThatIsNotThereIsToldAndTheRunGoesOn) {
  Remote();
  t.script = {"\r"};
  t.TakeScreen();
  DownloadRun(t.s, 0, "C:\\FILES\\A B.ZIP");
  EXPECT_TRUE(t.spawner.runs().empty());
  EXPECT_NE(t.TakeScreen().find("Bad command or file name\r\n"), std::string::npos);
  // The port is opened again even though no program ran, so the session keeps its line.
  EXPECT_EQ(drivers_made, 1);
  EXPECT_TRUE(t.s.Online);
}

TEST_F(DownloadRunTest, NoNameOrNoChoiceShowsNothingMore) {
  Remote();
  t.spawner.AddProgram("sz", "/usr/bin/sz");
  DownloadRun(t.s, 0, "");
  // An empty name returns before the protocol menu, so not even that is shown.
  EXPECT_EQ(t.TakeScreen(), "");
  // This answer picks no protocol. The menu itself has been on the screen, so the check is for the
  // "Ready" text alone.
  t.script = {"Q"};
  DownloadRun(t.s, 0, "C:\\FILES\\A B.ZIP");
  EXPECT_EQ(t.TakeScreen().find("Ready to Send"), std::string::npos);
  EXPECT_TRUE(t.spawner.runs().empty());
  EXPECT_EQ(t.ReadFile("DSZ.LOG"), "last transfer");
  EXPECT_EQ(drivers_made, 0);
}

}  // namespace
}  // namespace korvash
