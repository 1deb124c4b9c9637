/*
 * Runs the start of the program on a fake disk, clock, console and port, and checks the session it
 * builds and the ways it ends. The fixture's members describe a host; Start() writes them to the
 * disk of a new session, after which a test may spoil single files before it calls LoadSession
 * and, for the access tests, CheckAccess. An end of the program shows as a thrown ProgramEnd.
 * Snapshots of the host files before and after show what a run wrote. The last tests cover Delay
 * by itself, since the waits elsewhere count in the same rounded seconds.
 */
#include "startup/start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_session.h"
#include "host/records.h"
#include "host/session_io.h"
#include "term/node.h"
#include "term/session_end.h"

namespace korvash {
namespace {

using testing::FakeSession;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// These names are relative to /host, the folder of drive C, and must agree with the directories
// that the fixture's constructor puts into the system paths: C:\\DATA there is DATA/ here.
constexpr char kCtl[] = "KORVASH/korvash.ctl";
constexpr char kUsers[] = "DATA/userfile.dat";
constexpr char kNodes[] = "CTL/control.dat";
constexpr char kHostLog[] = "DATA/BBS.LOG";
constexpr char kShellLog[] = "DATA/KORVASH.LOG";

std::string Code(char c) {
  return std::string{'\x03', c};
}

// A small host on the fake disk: drive C is /host.  Record 1 of the user
// file is the operator (level 255), record 2 a caller of level 100; node 0
// holds the operator at the console, node 3 the operator on a modem, node 5
// the second caller.  All records carry the date of the session's day.
class StartTest : public ::testing::Test {
 protected:
  // Only members are filled here and nothing is on a disk yet, so a test can still change them
  // before it calls Start().
  StartTest() {
    paths = SystemPaths::New();
    paths.SetMainDir("C:\\KORVASH");
    paths.SetDataDir("C:\\DATA");
    paths.SetTextDir("C:\\TXT");
    paths.SetControlDir("C:\\CTL");
    paths.SetExtraPath("C:\\FILES");

    config = HostConfig::New();
    config.SetSystemName("Test BBS");
    config.SetSysopName("Ada Sysop");
    // This limit and the node count below lie within the accepted ranges (at least 90, and 1 to
    // 64), so LoadSession leaves both as they are unless a test changes them.
    config.SetIdleLimit(300);
    config.SetPauseText("[more]");
    config.SetRemoteSysopAllowed(0);
    config.SetSystemPassword("HostPass");
    config.SetNodeCount(5);

    users.push_back(MakeUser("Ada Sysop", 255, 2, 30));
    users.push_back(MakeUser("Bob Caller", 100, 1, 0));

    // Node n is record n + 1 of the node file, so nodes 0 to 5 need six records. Those of nodes 1,
    // 2 and 4 stay as New() makes them.
    for (int n = 0; n <= 5; ++n) nodes.push_back(NodeRecord::New());
    SetNode(0, 0, 1);
    SetNode(3, 38400, 1);
    SetNode(5, 28800, 2);

    // The first line is the level demanded, the second the password, and the names allowed in
    // follow, one to a line.
    ctl = "255\r\nsecret\r\nAda Sysop\r\nBob Caller\r\n";
  }

  // A new session on an empty disk, for one case.
  FakeSession& Fresh() {
    // The old session is destroyed here, and with it whatever references a test still holds to it.
    // The pointer to its port driver is cleared below for the same reason.
    session_ = std::make_unique<FakeSession>();
    reports.clear();
    port = nullptr;
    drivers_made = 0;
    session_->services.report = [this](const std::string& message) { reports.push_back(message); };
    // The session owns the driver it gets; the fixture keeps a plain pointer to it for typing and
    // counting. No driver is made before a port is opened, so a count of 0 proves that none was.
    session_->s.port.make_driver = [this](Session&, PortState&) {
      auto driver = std::make_unique<FakePortDriver>();
      port = driver.get();
      ++drivers_made;
      return driver;
    };
    return *session_;
  }

  // The last call date equals the date SetNode gives the nodes, so by default the call is not the
  // first of its day and the minutes used count: 120 daily minutes less 30 leave 90.
  static UserRecord MakeUser(std::string_view name, int16_t level, int16_t graphics, int16_t used) {
    UserRecord user = UserRecord::New();
    user.SetUserHandle(name.substr(0, 3));
    user.SetUserName(name);
    user.SetPageLength(0);
    user.SetSecurityLevel(level);
    user.SetLastCallDate("261222");
    user.SetDailyMinutes(120);
    user.SetMinutesUsed(used);
    user.SetGraphicsMode(graphics);
    user.SetNormalColour(9);
    user.SetPromptColour(1);
    user.SetInputColour(2);
    return user;
  }

  // The user number counts from 1 and must name an entry of users, because the name is copied from
  // there. A speed of 0 makes the node a local one.
  void SetNode(int node, int32_t speed, int32_t user) {
    NodeRecord& record = nodes[static_cast<size_t>(node)];
    record.SetConnectSpeed(speed);
    record.SetNodeUserRecord(user);
    record.SetNodeUserName(users[static_cast<size_t>(user - 1)].UserName());
    record.SetNodeLogonMinute(600);  // 10:00, the fake session's start
    record.SetNodeCallDate("261222");
  }

  // Writes the host as the members describe it.
  void WriteHost() {
    FakeSession& f = *session_;
    f.WriteRecord("syspaths.cfg", 1, paths);
    f.WriteRecord("MAIN.CFG", 1, config);
    // Records follow each other without separators, so record k starts at (k - 1) times the record
    // size, and the order in the vectors fixes the record numbers.
    std::string user_file;
    for (const UserRecord& user : users) user_file += Bytes(user);
    f.WriteFile(kUsers, user_file);
    std::string node_file;
    for (const NodeRecord& node : nodes) node_file += Bytes(node);
    f.WriteFile(kNodes, node_file);
    std::string channels;
    for (int n = 1; n <= 8; ++n) {
      ChannelRecord channel = ChannelRecord::New();
      channel.SetCommPort(static_cast<int16_t>(n));
      channel.SetPortBase(0x3F8);
      channel.SetPortIrq(4);
      channels += Bytes(channel);
    }
    f.WriteFile("channels.cfg", channels);
    f.WriteFile(kCtl, ctl);
  }

  template <typename Record>
  static std::string Bytes(const Record& record) {
    // The length is given explicitly because a record may hold zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(record.bytes().data()), Record::kSize);
  }

  // Reads the record from the disk, not from the session, so a test can tell a change in memory
  // from one that was stored. The number counts from 1, and the file must hold that many records.
  UserRecord StoredUser(int number) {
    std::string file = session_->ReadFile(kUsers);
    auto bytes =
        std::span(reinterpret_cast<const uint8_t*>(file.data()) + (number - 1) * UserRecord::kSize,
                  UserRecord::kSize);
    return UserRecord::FromBytes(bytes).release_value();
  }

  // Every file of the host, to show what a run changed.
  std::map<std::string, std::string> Snapshot() {
    // A file that does not exist is left out instead of being entered as empty. A log that a run
    // creates therefore makes two snapshots differ, even when nothing was written into it.
    std::map<std::string, std::string> files;
    for (const char* name :
         {"syspaths.cfg", "MAIN.CFG", "channels.cfg", kUsers, kNodes, kCtl, kHostLog, kShellLog}) {
      if (auto contents = session_->disk.Contents(std::string("/host/") + name))
        files[name] = *contents;
    }
    return files;
  }

  // A fresh session with the host written and the command tail set.
  FakeSession& Start(std::string tail) {
    // The members are written to the disk here, so later changes to them have no effect on this
    // session. What a test changes afterwards it must change in the files or in the session
    // itself.
    FakeSession& session = Fresh();
    WriteHost();
    session.s.CommandTail = std::move(tail);
    return session;
  }

  // LoadSession, which must end the program through ReturnToHost.
  void LoadEndsTheProgram() { EXPECT_THROW(LoadSession(session_->s), ProgramEnd); }

  // Replaced by each Start(), so a test with a loop has a new disk, clock and console in every
  // round.
  std::unique_ptr<FakeSession> session_;
  SystemPaths paths;
  HostConfig config;
  std::vector<UserRecord> users;
  std::vector<NodeRecord> nodes;
  std::string ctl;
  std::vector<std::string> reports;
  // Null as long as the session has made no driver, as for node 0; the session owns what it points
  // to.
  FakePortDriver* port = nullptr;
  int drivers_made = 0;
};

// --- LoadSession ---------------------------------------------------------

TEST_F(StartTest, LoadSessionFillsTheSessionFromTheHostFiles) {
  FakeSession& f = Start("0");
  const auto before = Snapshot();
  ASSERT_TRUE(LoadSession(f.s));
  Node& s = f.s;
  EXPECT_EQ(s.NodeNumber, 0);
  // The four directories get a backslash appended so that file names can be joined to them
  // directly; the extra path further down is taken as it stands.
  EXPECT_EQ(s.MainDir, "C:\\KORVASH\\");
  EXPECT_EQ(s.DataDir, "C:\\DATA\\");
  EXPECT_EQ(s.TextDir, "C:\\TXT\\");
  EXPECT_EQ(s.ControlDir, "C:\\CTL\\");
  EXPECT_EQ(s.ExtraPath, "C:\\FILES");
  EXPECT_EQ(s.HostConfig.SystemName(), "Test BBS");
  EXPECT_EQ(s.UserRecordNumber, 1);
  EXPECT_EQ(s.NodeLogon, 600);
  EXPECT_EQ(s.CallDate, "261222");
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.UserRecord.UserName(), "Ada Sysop");
  EXPECT_EQ(s.UserRecord.SecurityLevel(), 255);
  EXPECT_EQ(s.GraphicsMode, 2);
  EXPECT_EQ(s.NormalColour, Code('9'));
  EXPECT_EQ(s.PromptColour, Code('1'));
  EXPECT_EQ(s.InputColour, Code('2'));
  // 120 daily minutes less the 30 used. The logon minute 600 is the session's own starting time,
  // 10:00, so no time has passed yet and all 90 are left.
  EXPECT_EQ(s.TimeAllowed, 90);
  EXPECT_EQ(s.TimeOn, 0);
  EXPECT_EQ(s.TimeLeft, 90);
  EXPECT_EQ(drivers_made, 0);
  // Nothing is shown, and with equal dates nothing is written.
  EXPECT_EQ(f.TakeScreen(), "");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

TEST_F(StartTest, TheTailGivesTheNodeAndOutOfRangeEndsWithoutAWord) {
  struct Case {
    // Reading stops at the first character that is no part of a number, so "  5 and more" is 5,
    // while "node 3" starts with none and is node 0. The exponent in "1e9" counts, which puts it
    // out of range.
    std::string tail;
    int node;  // -1: out of range
  } cases[] = {{"3", 3},   {"  5 and more", 5}, {"", 0},    {"node 3", 0},
               {"65", -1}, {"-1", -1},          {"1e9", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("tail \"" + c.tail + "\"");
    FakeSession& f = Start(c.tail);
    const auto before = Snapshot();
    if (c.node < 0) {
      EXPECT_FALSE(LoadSession(f.s));
      // The node number is checked before a host file is read, hence no message, no write and no
      // port.
      EXPECT_EQ(f.TakeScreen(), "");
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(drivers_made, 0);
    } else {
      EXPECT_TRUE(LoadSession(f.s));
      EXPECT_EQ(f.s.NodeNumber, c.node);
    }
    EXPECT_THAT(reports, ::testing::IsEmpty());
  }
}

// With empty directories the file names stand alone and are looked up in the current directory,
// here the root of C. The copies go there, and the user file is removed from DATA so that a lookup
// in the old place would fail.
TEST_F(StartTest, EmptySystemPathsMeansTheCurrentDirectory) {
  FakeSession& f = Start("0");
  f.WriteFile("syspaths.cfg", "");
  f.WriteFile("userfile.dat", f.ReadFile(kUsers));
  f.WriteFile("control.dat", f.ReadFile(kNodes));
  f.disk.Remove("/host/" + std::string(kUsers)).release_value();
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_EQ(f.s.MainDir, "");
  EXPECT_EQ(f.s.DataDir, "");
  EXPECT_EQ(f.s.ControlDir, "");
  EXPECT_EQ(f.s.ExtraPath, "");
  EXPECT_EQ(f.s.UserRecord.UserName(), "Ada Sysop");
}

// Unlike an empty syspaths.cfg, a full record with a blank field still gets its backslash: the
// blanks are cut to nothing, and "\\" is left, the root.
TEST_F(StartTest, ABlankDirectoryFieldIsTheRoot) {
  paths.SetDataDir(std::string(40, ' '));
  FakeSession& f = Start("0");
  f.WriteFile("userfile.dat", f.ReadFile(kUsers));
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_EQ(f.s.DataDir, "\\");
  EXPECT_EQ(f.s.UserRecord.UserName(), "Ada Sysop");
}

TEST_F(StartTest, TheLevelRuleLowersARemoteOperatorInMemoryOnly) {
  struct Case {
    const char* tail;
    int16_t allowed;
    int16_t stored;
    int16_t in_memory;
  } cases[] = {
      {"3", 0, 255, 254}, {"0", 0, 255, 255}, {"3", 1, 255, 255},
      {"3", 0, 300, 254}, {"3", 0, 254, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("node ") + c.tail + " allowed " + std::to_string(c.allowed) +
                 " stored " + std::to_string(c.stored));
    config.SetRemoteSysopAllowed(c.allowed);
    users[0].SetSecurityLevel(c.stored);
    // The write is what could let the lowered level reach the disk. LoadSession reads the record
    // afresh before it writes and applies the level rule again only afterwards; in another order
    // 254 would be stored for 255.
    users[0].SetLastCallDate("261221");  // a new day: the record is written back
    FakeSession& f = Start(c.tail);
    ASSERT_TRUE(LoadSession(f.s));
    EXPECT_EQ(f.s.UserRecord.SecurityLevel(), c.in_memory);
    EXPECT_EQ(StoredUser(1).SecurityLevel(), c.stored);
  }
}

TEST_F(StartTest, ANewDayWritesMinutesUsedZeroAndNothingElse) {
  users[0].SetLastCallDate("261221");
  // If these 45 minutes still counted, 75 would be left instead of 120.
  users[0].SetMinutesUsed(45);
  // Bytes the program never reads must come back as they were.
  users[0].bytes()[500] = 0xFF;
  users[0].bytes()[1047] = 0x01;
  FakeSession& f = Start("0");
  const auto before = Snapshot();
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_EQ(f.s.TimeAllowed, 120);
  EXPECT_EQ(f.s.TimeLeft, 120);

  // Everything but the minutes stays as stored, the old last call date included: LoadSession
  // compares that date but does not bring it up to date.
  UserRecord expected = users[0];
  expected.SetMinutesUsed(0);
  EXPECT_EQ(StoredUser(1), expected);
  EXPECT_EQ(StoredUser(2), users[1]);
  // The user file is taken out of both snapshots, since its two records were compared above; the
  // other files must be the same.
  auto after = Snapshot();
  after.erase(kUsers);
  auto unchanged = before;
  unchanged.erase(kUsers);
  EXPECT_EQ(after, unchanged);
}

TEST_F(StartTest, EqualDatesCountTheMinutesUsed) {
  for (int16_t used : {0, 30, 120, 150}) {
    SCOPED_TRACE(used);
    users[0].SetMinutesUsed(used);
    FakeSession& f = Start("0");
    const auto before = Snapshot();
    ASSERT_TRUE(LoadSession(f.s));
    // The result is not held at zero: 150 minutes used give -30, and LoadSession still succeeds.
    EXPECT_EQ(f.s.TimeAllowed, 120 - used);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartTest, TerminalModeAndColours) {
  struct Case {
    const char* tail;
    int16_t stored_mode;
    uint8_t normal, prompt, input;
    int16_t mode;
    std::string normal_text, prompt_text, input_text;
  } cases[] = {
      {"0", 2, 12, 7, 35, 2, Code('C'), Code('7'), Code('Z')},
      {"0", 1, 0, 9, 10, 1, Code('0'), Code('9'), Code('A')},
      {"0", 0, 12, 7, 35, 0, "kept", "", ""},
      {"0", 3, 9, 1, 2, 2, Code('9'), Code('1'), Code('2')},
      {"3", 3, 9, 1, 2, 3, Code('9'), Code('1'), Code('2')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("node ") + c.tail + " mode " + std::to_string(c.stored_mode));
    users[0].SetGraphicsMode(c.stored_mode);
    users[0].SetNormalColour(c.normal);
    users[0].SetPromptColour(c.prompt);
    users[0].SetInputColour(c.input);
    users[0].SetPageLength(23);
    FakeSession& f = Start(c.tail);
    // Values that no record yields, so that the checks below can tell a colour left alone from one
    // that was set or cleared.
    f.s.NormalColour = "kept";
    f.s.PromptColour = "old";
    f.s.InputColour = "old";
    ASSERT_TRUE(LoadSession(f.s));
    EXPECT_EQ(f.s.GraphicsMode, c.mode);
    EXPECT_EQ(f.s.PageLength, 23);
    EXPECT_EQ(f.s.NormalColour, c.normal_text);
    EXPECT_EQ(f.s.PromptColour, c.prompt_text);
    EXPECT_EQ(f.s.InputColour, c.input_text);
  }
}

TEST_F(StartTest, SpeedZeroMakesARemoteNodeLocalAndItsPortIsClosedAtTheEnd) {
  SetNode(5, 0, 2);
  FakeSession& f = Start("5");
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_TRUE(f.s.LocalMode);
  // A port is opened although the session is local: this happens before the node's record is read,
  // and only the record tells that the speed is 0. The close at the end must match that open.
  ASSERT_EQ(drivers_made, 1);
  EXPECT_EQ(port->opens, 1);
  EXPECT_THROW(ReturnToHost(f.s), ProgramEnd);
  EXPECT_EQ(port->closes, 1);
}

TEST_F(StartTest, NodeZeroStaysLocalWhateverItsRecordSays) {
  // For node 0 the speed is not looked at; otherwise 38400 would make the session remote with no
  // port opened for it.
  SetNode(0, 38400, 1);
  FakeSession& f = Start("0");
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_TRUE(f.s.LocalMode);
  EXPECT_EQ(drivers_made, 0);
  EXPECT_THROW(ReturnToHost(f.s), ProgramEnd);
  EXPECT_THAT(f.TakeScreen(), HasSubstr("\r\nReturning you to Test BBS\r\n"));
}

TEST_F(StartTest, NodeCountAndIdleLimitAreCorrectedInMemoryOnly) {
  // A count of 0 is outside 1 to 64 and becomes 4; a limit of 30 is below the lowest and becomes
  // 90.
  config.SetNodeCount(0);
  config.SetIdleLimit(30);
  FakeSession& f = Start("0");
  f.WriteFile(kNodes, Bytes(nodes[0]));  // one record: the rest is made
  ASSERT_TRUE(LoadSession(f.s));
  EXPECT_EQ(f.s.HostConfig.NodeCount(), 4);
  EXPECT_EQ(f.s.HostConfig.IdleLimit(), 90);
  EXPECT_EQ(f.ReadFile("MAIN.CFG"), Bytes(config));
  // Node 0 has a record besides the four counted nodes, so the file grows from one record to five.
  // The corrected count decides this, not the 0 in MAIN.CFG.
  EXPECT_EQ(f.ReadFile(kNodes).size(), 5 * NodeRecord::kSize);
}

TEST_F(StartTest, ACallerNotInTheUserFileGoesBackToTheHostSilently) {
  // The user file holds two records, so 0 and -1 lie below its range and 3 just above it.
  for (int32_t number : {0, 3, -1}) {
    SCOPED_TRACE(number);
    // Set directly, because SetNode() would look up a name in users, where these numbers have no
    // entry.
    nodes[0].SetNodeUserRecord(number);
    FakeSession& f = Start("0");
    const auto before = Snapshot();
    LoadEndsTheProgram();
    EXPECT_EQ(f.TakeScreen(), "\r\nReturning you to Test BBS\r\n");
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

TEST_F(StartTest, AMissingNodeFileLeavesTheCallerUnknown) {
  FakeSession& f = Start("0");
  ASSERT_TRUE(f.disk.Remove("/host/" + std::string(kNodes)));
  // The missing file is made anew with six records for a count of 5. A new record names no caller
  // in the user file, so the session ends the way it does for an unknown caller, without a
  // message.
  LoadEndsTheProgram();
  std::string fresh_records;
  for (int n = 0; n <= 5; ++n) fresh_records += Bytes(NodeRecord::New());
  // Made as DOS makes files, with an upper-case name.
  EXPECT_EQ(f.ReadFile("CTL/CONTROL.DAT"), fresh_records);
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

// Each case spoils one thing after the host was written. Before the port is open, LoadSession
// gives its message and returns false; later it must leave through ReturnToHost, which closes the
// port and adds the farewell line to the screen.
TEST_F(StartTest, HostFilesThatCannotBeHadEndTheStartWithAMessage) {
  struct Case {
    const char* what;
    std::function<void(FakeSession&)> spoil;
    bool before_the_port;  // LoadSession returns false; else ReturnToHost
    std::string message;
  } cases[] = {
      {"no syspaths.cfg", [](FakeSession& f) { ASSERT_TRUE(f.disk.Remove("/host/syspaths.cfg")); },
       true, "C:\\SYSPATHS.CFG not found"},
      {"short syspaths.cfg", [](FakeSession& f) { f.WriteFile("syspaths.cfg", "C:\\BBS"); }, true,
       "syspaths.cfg holds 6 bytes, less than one 360-byte record"},
      {"no MAIN.CFG", [](FakeSession& f) { ASSERT_TRUE(f.disk.Remove("/host/MAIN.CFG")); }, true,
       "C:\\MAIN.CFG not found"},
      {"short MAIN.CFG",
       [this](FakeSession& f) { f.WriteFile("MAIN.CFG", Bytes(config).substr(0, 357)); }, true,
       "MAIN.CFG holds 357 bytes, less than one 358-byte record"},
      {"empty MAIN.CFG", [](FakeSession& f) { f.WriteFile("MAIN.CFG", ""); }, true,
       "MAIN.CFG holds 0 bytes, less than one 358-byte record"},
      {"no userfile.dat",
       [](FakeSession& f) { ASSERT_TRUE(f.disk.Remove("/host/" + std::string(kUsers))); }, false,
       "C:\\DATA\\USERFILE.DAT not found"},
      {"unreadable userfile.dat",
       [](FakeSession& f) { f.disk.MakeUnreadable("/host/" + std::string(kUsers)); }, false,
       "cannot read record 1 of C:\\DATA\\userfile.dat"},
      {"no control directory",
       [this](FakeSession& f) {
         SystemPaths elsewhere = paths;
         elsewhere.SetControlDir("C:\\NOWHERE");
         f.WriteRecord("syspaths.cfg", 1, elsewhere);
       },
       false, "cannot open C:\\NOWHERE\\control.dat or add its missing node records"},
      {"out of descriptors at the node record",
       [](FakeSession& f) {
         // LoadSession learns only that there was no record, and reads it a second time to find
         // out why. The failure has to last through that second read, or the message would speak
         // of a missing record instead.
         f.disk.Fail(FakeDisk::Op::kReadAt, "/host/" + std::string(kNodes), EMFILE);
       },
       false,
       "cannot read record 1 of C:\\CTL\\control.dat: too many open files (open " +
           std::string("/host/") + kNodes + ": Too many open files)"},
      {"node beyond the node file", [](FakeSession& f) { f.s.CommandTail = "7"; }, false,
       "C:\\CTL\\control.dat holds no record for node 7 (MAIN.CFG gives 5 nodes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSession& f = Start("0");
    c.spoil(f);
    // Taken after the spoiling, so that only what LoadSession itself changes would show.
    const auto before = Snapshot();
    if (c.before_the_port) {
      EXPECT_FALSE(LoadSession(f.s));
      EXPECT_EQ(f.TakeScreen(), c.message + "\r\n");
    } else {
      LoadEndsTheProgram();
      EXPECT_EQ(f.TakeScreen(), c.message + "\r\n\r\nReturning you to Test BBS\r\n");
    }
    EXPECT_EQ(reports, std::vector<std::string>{c.message});
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartTest, ALocalSessionWithoutAKeyboardEndsBeforeAnythingIsWritten) {
  // The keyboard is checked before the new day is handled. If that order were turned round, the
  // minutes would be set to 0 for a session that never starts, and the snapshots would differ.
  users[0].SetLastCallDate("261221");  // a new day would write the record
  FakeSession& f = Start("0");
  f.console.keyboard = false;
  const auto before = Snapshot();
  LoadEndsTheProgram();
  EXPECT_EQ(reports, std::vector<std::string>{"this is a local session, but the console has no "
                                              "keyboard: nobody could type"});
  EXPECT_EQ(Snapshot(), before);

  // A remote session needs no keyboard.
  FakeSession& remote = Start("3");
  remote.console.keyboard = false;
  EXPECT_TRUE(LoadSession(remote.s));
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

TEST_F(StartTest, TheLineNoticeIsGivenWhenTheSessionTurnsOutRemote) {
  FakeSession& local = Start("0");
  // Set after Start(), which makes a new session. The notice is held back until the node's record
  // has told whether the caller is remote, since a local session needs no line.
  local.s.port.LineNotice = "KORVASH_LINE is not set";
  ASSERT_TRUE(LoadSession(local.s));
  EXPECT_THAT(reports, ::testing::IsEmpty());

  FakeSession& remote = Start("3");
  remote.s.port.LineNotice = "KORVASH_LINE is not set";
  ASSERT_TRUE(LoadSession(remote.s));
  EXPECT_EQ(reports, std::vector<std::string>{"KORVASH_LINE is not set"});
}

// --- CheckAccess ---------------------------------------------------------

TEST_F(StartTest, PasswordsCompareUpperCasedWithoutTrailingBlanks) {
  struct Case {
    std::string line2;
    std::string typed;
    bool accepted;
  } cases[] = {
      {"secret", "secret", true},    {"secret", "SeCrEt", true},
      {"secret", "secret   ", true}, {"secret  ", "SECRET", true},
      {"secret", " secret", false},  {" secret", "secret", false},
      {"secret", "secre", false},    {"secret", "", false},
      {"system", "hostpass", true},  {"SYSTEM  ", "HOSTPASS  ", true},
      {"System", "system", false},   {"\xE9t\xE9", "\xE9T\xE9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line 2 \"" + c.line2 + "\", typed \"" + c.typed + "\"");
    // A demanded level of 0 and a listed name bring each case to the prompt.
    ctl = "0\r\n" + c.line2 + "\r\nAda Sysop\r\n";
    FakeSession& f = Start("0");
    ASSERT_TRUE(LoadSession(f.s));
    f.TakeScreen();
    // The keys are queued before the call because CheckAccess reads the whole line before it
    // returns.
    f.Press(c.typed + "\r");
    if (c.accepted) {
      EXPECT_TRUE(CheckAccess(f.s));
      EXPECT_EQ(f.ReadFile(kHostLog), "");
      EXPECT_EQ(f.ReadFile(kShellLog), "");
    } else {
      // There is no second try: one wrong password writes both logs and ends the program.
      EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
      EXPECT_EQ(f.ReadFile(kHostLog), "CH 0 " + Code('2') + "CAUTION:" + Code('0') +
                                          " Ada Sysop tried to access Korvash with an invalid "
                                          "password.\r\n");
      EXPECT_THAT(f.ReadFile(kShellLog),
                  MatchesRegex("12-22-2026 10:00:[0-9][0-9] CAUTION: Ada Sysop failed "
                               "access\r\n"));
      EXPECT_EQ(f.waiter.sleeps, 0);  // no box and no wait
    }
    const std::string screen = f.TakeScreen();
    EXPECT_THAT(screen, HasSubstr("Korvash System Password: "));
    EXPECT_THAT(screen, Not(HasSubstr(Code('4'))));
    // What was typed must not appear on the screen. The empty answer is left out because every
    // text contains the empty string; "system" can be checked because the search heeds case and
    // the prompt has a capital S.
    if (!c.typed.empty() && c.typed != " ") {
      EXPECT_THAT(screen, Not(HasSubstr(c.typed)));
    }
  }
}

TEST_F(StartTest, OnlyListedNamesGetThePrompt) {
  struct Case {
    std::string names;
    bool listed;
  } cases[] = {
      {"Ada Sysop\r\n", true},
      {"ADA SYSOP   \r\n", true},
      {"someone\nada sysop", true},  // LF ends lines too, the last needs no end
      {"Ada Sysop\rBob\r\n", true},
      {" Ada Sysop\r\n", false},
      {"Ada\r\nSysop\r\n", false},
      {"", false},  // two lines only
      {std::string(40000, 'x') + "\r\n" + std::string("\0\x1A\xFF", 3) + "\r\nAda Sysop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.substr(0, 40));
    ctl = "0\r\nsecret\r\n" + c.names;
    FakeSession& f = Start("0");
    ASSERT_TRUE(LoadSession(f.s));
    f.TakeScreen();
    // Queued for the unlisted callers as well, who must be refused without being asked for it.
    f.Press("secret\r");
    const auto start = f.clock.Now();
    if (c.listed) {
      EXPECT_TRUE(CheckAccess(f.s));
      continue;
    }
    EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
    const std::string screen = f.TakeScreen();
    EXPECT_THAT(screen, HasSubstr(" This utility is for system operators only! "));
    EXPECT_THAT(screen, Not(HasSubstr("Password")));
    EXPECT_THAT(screen, ::testing::EndsWith("\r\nReturning you to Test BBS\r\n"));
    // The five seconds of the box passed in the waiter's sleeps.
    EXPECT_GE(CivilSeconds(f.clock.Now()) - CivilSeconds(start), 4);
    EXPECT_GT(f.waiter.sleeps, 0);
    // A caller who is not listed leaves no entry in either log, unlike one whose level is too low.
    EXPECT_EQ(f.ReadFile(kHostLog), "");
    EXPECT_EQ(f.ReadFile(kShellLog), "");
  }
}

TEST_F(StartTest, TheLevelLineIsReadAsANumberWithoutOverflow) {
  struct Case {
    std::string line1;
    bool refused;
  } cases[] = {
      {"255", false},          {"256", true},   {"70000", true},
      {"1e9", true},           {"", false},     {"abc", false},
      {"  255 and on", false}, {"255.5", true},  // rounds to 256
      {"254.5", false},        {"-5", false},   {std::string(40000, '9'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line 1 \"" + c.line1.substr(0, 20) + "\"");
    ctl = c.line1 + "\r\nsecret\r\nAda Sysop\r\n";
    FakeSession& f = Start("0");
    ASSERT_TRUE(LoadSession(f.s));
    f.Press("secret\r");
    if (!c.refused) {
      EXPECT_TRUE(CheckAccess(f.s));
      continue;
    }
    EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
    EXPECT_EQ(f.ReadFile(kHostLog), "CH 0 " + Code('6') + "WARNING: " + Code('0') +
                                        "Ada Sysop tried to access Korvash illegally." + Code('0') +
                                        "\r\n");
    EXPECT_THAT(f.ReadFile(kShellLog),
                MatchesRegex("12-22-2026 10:00:00 WARNING: Ada Sysop tried to access Korvash "
                             "illegally \\(acc\\. < 255\\)\\.\r\n"));
    EXPECT_THAT(f.TakeScreen(), HasSubstr(" This utility is for system operators only! "));
  }
}

TEST_F(StartTest, ARemoteOperatorLoweredTo254IsRefused) {
  FakeSession& f = Start("3");
  ASSERT_TRUE(LoadSession(f.s));
  // Typed at the port, because this session is remote, but not needed: the demanded 255 is above
  // the lowered 254, and the refusal comes before the prompt.
  port->Type("secret\r");
  EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
  EXPECT_THAT(f.ReadFile(kHostLog), ::testing::StartsWith("CH 3 " + Code('6') + "WARNING: "));
  EXPECT_THAT(port->TakeSent(), HasSubstr(" This utility is for system operators only! "));
  EXPECT_EQ(port->closes, 1);
}

TEST_F(StartTest, TheRefusalBoxIsThreeFiftyByteLines) {
  ctl = "0\r\nsecret\r\nsomeone else\r\n";
  // Each box line is 50 bytes as sent: a two-byte colour code, a side, 44 characters, a side and
  // another code. Mode 0 drops the codes, which leaves the 46 bytes expected here.
  users[0].SetGraphicsMode(0);  // the bytes as they stand, colour codes removed
  FakeSession& f = Start("0");
  ASSERT_TRUE(LoadSession(f.s));
  f.TakeScreen();
  EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
  const std::string rule(44, '\xC4');
  EXPECT_EQ(f.TakeScreen(), "\x1b[2J\xDA" + rule + "\xBF\r\n\xB3 This utility is for system " +
                                "operators only! \xB3\r\n\xC0" + rule + "\xD9\r\n" +
                                "\r\nReturning you to Test BBS\r\n");
}

TEST_F(StartTest, AMissingOrShortControlFileEndsWithAMessage) {
  struct Case {
    std::optional<std::string> contents;
    std::string message;
  } cases[] = {
      {std::nullopt, "C:\\KORVASH\\KORVASH.CTL not found"},
      {"255\r\n",
       "C:\\KORVASH\\korvash.ctl holds fewer than two lines (the level and the "
       "password)"},
      {"", "C:\\KORVASH\\korvash.ctl holds fewer than two lines (the level and the password)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeSession& f = Start("0");
    // Removed in every case and written again only where the case has contents, which leaves the
    // first case without the file.
    ASSERT_TRUE(f.disk.Remove("/host/" + std::string(kCtl)));
    if (c.contents) f.WriteFile(kCtl, *c.contents);
    // Loading does not need korvash.ctl, so it succeeds, and the message can only come from
    // CheckAccess.
    ASSERT_TRUE(LoadSession(f.s));
    f.TakeScreen();
    const auto before = Snapshot();
    EXPECT_THROW(CheckAccess(f.s), ProgramEnd);
    EXPECT_EQ(reports, std::vector<std::string>{c.message});
    EXPECT_EQ(f.TakeScreen(), c.message + "\r\n\r\nReturning you to Test BBS\r\n");
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartTest, TheAcceptedCallerEntersTheCommandLoop) {
  FakeSession& f = Start("0");
  // Both lines are queued at once: the first answers the password prompt, the second leaves the
  // command loop, without which the session would have no end.
  f.Press("secret\rEXIT\r");
  // Caught by hand instead of with EXPECT_THROW, so that the exit status can be read from the
  // exception.
  try {
    StartSession(f.s);
    ADD_FAILURE() << "StartSession returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_EQ(f.s.ShellVersion, "2.13");
  EXPECT_THAT(f.ReadFile(kShellLog), HasSubstr("Ada Sysop entered Korvash\r\n"));
  const std::string node_file = f.ReadFile(kNodes);
  // Node 0 has the first record, so offsets into the file are offsets into its record. The 12
  // characters of "Korvash 2.13" are filled up with blanks to 24.
  EXPECT_EQ(node_file.substr(4, 24), "Korvash 2.13            ");
  EXPECT_THAT(f.ReadFile(kHostLog), Not(HasSubstr("secret")));
  EXPECT_THAT(f.ReadFile(kShellLog), Not(HasSubstr("secret")));
}

TEST_F(StartTest, StartSessionEndsSilentlyForANodeOutOfRange) {
  FakeSession& f = Start("65");
  const auto before = Snapshot();
  // Here StartSession throws by itself and does not go through ReturnToHost, so not even the
  // farewell line appears.
  EXPECT_THROW(StartSession(f.s), ProgramEnd);
  EXPECT_EQ(f.TakeScreen(), "");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

// --- Delay ---------------------------------------------------------------

TEST(Delay, CountsRoundedSecondsAcrossMidnightAndReadsNoKeys) {
  // The start reads as 86398 seconds of the day. Five more make 86403, which is past midnight and
  // comes to 3 on the new day, so the count must carry on over the change.
  FakeSession f(LocalTime{2026, 12, 31, 23, 59, 58, 0});
  f.Press("k");
  Delay(f.s, 5);
  LocalTime now = f.clock.Now();
  EXPECT_EQ(now.year, 2027);
  EXPECT_EQ(now.RoundedSecondsOfDay(), 3);
  EXPECT_EQ(now.TimeText(), "00:00:02");  // the rounded reading shows 3 from 2.50 on
  EXPECT_EQ(now.hundredths, 50);
  // The queued key is still there: a pause must not swallow what the caller types ahead.
  EXPECT_EQ(f.console.keys.size(), 1u);
  EXPECT_GT(f.waiter.sleeps, 0);
  EXPECT_EQ(f.waiter.waits, 0);
}

TEST(Delay, ZeroOrLessReturnsAfterOneReading) {
  for (int seconds : {0, -3}) {
    FakeSession f;
    const int readings = f.clock.readings;
    Delay(f.s, seconds);
    // One reading of the clock fixes the start, and with nothing to wait for there is neither a
    // second one nor a sleep.
    EXPECT_EQ(f.clock.readings, readings + 1);
    EXPECT_EQ(f.waiter.sleeps, 0);
  }
}

TEST(Delay, EndsWhenTheRoundedReadingHasMoved) {
  // From 10:00:00.30 (reading 36000) a wait of 2 ends at 10:00:01.50.
  FakeSession f(LocalTime{2026, 1, 1, 10, 0, 0, 30});
  // The reading has to get from 36000 to 36002, and it does so at 1.50, when the seconds round up
  // to 2. The real wait is thus 1.2 seconds, so a caller must not count on the full number.
  Delay(f.s, 2);
  LocalTime now = f.clock.Now();
  EXPECT_EQ(now.second, 1);
  EXPECT_EQ(now.hundredths, 50);
}

}  // namespace
}  // namespace korvash
