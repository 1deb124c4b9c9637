#include "term/operator_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/keys.h"
#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"
#include "host/records.h"
#include "term/session_clock.h"

namespace korvash {
namespace {

using testing::FakeSession;
using ::testing::HasSubstr;

// A remote caller (user record 3) at 10:00, on for 5 of 60 minutes.
class OperatorKeysTest : public ::testing::Test {
 protected:
  OperatorKeysTest() : port(fake.MakeRemote()) {
    fake.disk.AddDirectory("/host/DATA");
    s.DataDir = "C:\\DATA\\";
    s.TextDir = "C:\\";
    s.NodeLogon = 10 * 60 - 5;
    s.TimeAllowed = 60;
    s.UserRecordNumber = 3;
    UserRecord caller = UserRecord::New();
    caller.SetUserHandle("Sysop");
    caller.SetSecurityLevel(100);
    caller.SetStatusText("Stored text");
    for (int record = 1; record <= 4; ++record)
      fake.WriteRecord("DATA/userfile.dat", record, caller);
    s.UserRecord = caller;
  }

  // Presses the key at the local keyboard and polls once.
  int Press(uint8_t scan_code) {
    fake.console.Press(scan_code);
    return PollKey(s);
  }

  FakeSession fake;
  Node& s = fake.s;
  FakePortDriver& port;
};

TEST_F(OperatorKeysTest, TimeKeysMoveTheAdjustmentAndRedrawTheStatusLine) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Press(scan::kF3), -1);
  EXPECT_EQ(Press(scan::kShiftF3), -1);
  EXPECT_EQ(s.TimeAdjust, 2);
  // Only the operator sees the status line; its time field shows 57.
  EXPECT_EQ(port.TakeSent(), "");
  EXPECT_THAT(fake.TakeScreen(), HasSubstr("\xB3  57\xB3"));
  fake.Press("\x14");
  PollKey(s);
  EXPECT_THAT(port.TakeSent(), HasSubstr("Time Remaining: 57\r\n"));
}

TEST_F(OperatorKeysTest, LevelKeysChangeOnlyTheLevelOfTheStoredRecord) {
  // Another node changed the record meanwhile: that change stays.
  UserRecord stored = UserRecord::New();
  stored.SetUserHandle("Sysop");
  stored.SetSecurityLevel(100);
  stored.SetStatusText("Changed");
  fake.WriteRecord("DATA/userfile.dat", 3, stored);
  const std::string before = fake.ReadFile("DATA/userfile.dat");

  Press(scan::kF4);
  Press(scan::kF4);
  Press(scan::kShiftF4);
  std::string after = fake.ReadFile("DATA/userfile.dat");
  ASSERT_EQ(after.size(), before.size());
  stored.SetSecurityLevel(105);
  std::string expected = before;
  expected.replace(2 * UserRecord::kSize, UserRecord::kSize,
                   reinterpret_cast<const char*>(stored.bytes().data()), UserRecord::kSize);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(s.UserRecord.SecurityLevel(), 105);
  EXPECT_EQ(s.UserRecord.StatusText(), "Changed");
  EXPECT_THAT(fake.TakeScreen(), HasSubstr("\xB3"
                                           "105\xB3"));

  // No bound: the 16-bit field wraps as the host's arithmetic does.
  stored.SetSecurityLevel(32765);
  fake.WriteRecord("DATA/userfile.dat", 3, stored);
  Press(scan::kF4);
  EXPECT_EQ(s.UserRecord.SecurityLevel(), -32766);

  // A record that cannot be written: the operator is told, and the level
  // in use stays the stored one.
  fake.disk.Fail(FakeDisk::Op::kWriteAt, "/host/DATA/userfile.dat", ENOSPC);
  fake.TakeScreen();
  Press(scan::kF4);
  EXPECT_EQ(s.UserRecord.SecurityLevel(), -32766);
  EXPECT_THAT(fake.TakeScreen(), HasSubstr("cannot write record 3 of the user file"));
  fake.disk.ClearFailures();

  // A caller without a record: nothing happens.
  s.UserRecordNumber = 0;
  fake.TakeScreen();
  const std::string unchanged = fake.ReadFile("DATA/userfile.dat");
  Press(scan::kShiftF4);
  EXPECT_EQ(fake.ReadFile("DATA/userfile.dat"), unchanged);
  EXPECT_EQ(fake.TakeScreen(), "");
}

TEST_F(OperatorKeysTest, F9RedrawsTheCurrentPromptOnANewLine) {
  s.screen.CurrentPrompt = "Korvash:\\>";
  EXPECT_EQ(Press(scan::kF9), -1);
  EXPECT_EQ(port.TakeSent(), "\r\nKorvash:\\>");
  EXPECT_TRUE(s.Online);
}

// A fresh remote session with time to spare, for the keys that end it.
struct HangUpSession {
  HangUpSession() : port(fake.MakeRemote()) {
    fake.s.NodeLogon = 10 * 60 - 5;
    fake.s.TimeAllowed = 60;
    fake.s.TextDir = "C:\\TXT\\";
  }
  FakeSession fake;
  FakePortDriver& port;
};

TEST(OperatorHangUps, EachDropsTheLineForGood) {
  {
    SCOPED_TRACE("F10");
    HangUpSession h;
    h.fake.console.Press(scan::kF10);
    EXPECT_EQ(PollKey(h.fake.s), -1);
    EXPECT_FALSE(h.fake.s.Online);
    EXPECT_EQ(h.port.dtr_changes, std::vector<bool>{false});  // not raised again
    EXPECT_EQ(h.port.TakeSent(), "");
  }
  {
    SCOPED_TRACE("Shift-F10");
    HangUpSession h;
    h.fake.console.Press(scan::kShiftF10);
    EXPECT_EQ(PollKey(h.fake.s), -1);
    const std::string noise = h.port.TakeSent();
    EXPECT_GE(noise.size(), 140u);
    EXPECT_LE(noise.size(), 200u);
    // The operator's screen had the same bytes.
    EXPECT_EQ(h.fake.TakeScreen(), noise);
    EXPECT_EQ(h.port.dtr_changes, std::vector<bool>{false});
    EXPECT_FALSE(h.fake.s.Online);
  }
  {
    SCOPED_TRACE("Ctrl-F10");
    HangUpSession h;
    h.fake.disk.AddDirectory("/host/TXT");
    h.fake.WriteFile("TXT/STORM.TXT", "Lightning here, back soon\r\n");
    h.fake.console.Press(scan::kCtrlF10);
    EXPECT_EQ(PollKey(h.fake.s), -1);
    // The storm screen reached the caller, so it went out before the hang-up.
    EXPECT_NE(h.port.sent.find("Lightning here, back soon"), std::string::npos);
    EXPECT_EQ(h.port.dtr_changes, std::vector<bool>{false});
    EXPECT_FALSE(h.fake.s.Online);
  }
}

TEST_F(OperatorKeysTest, NoiseCoversItsWholeRange) {
  int least_length = 1000, most_length = 0, least_byte = 255, most_byte = 0;
  for (int i = 0; i < 20000; ++i) {
    least_length = std::min(least_length, NoiseLength(s));
    most_length = std::max(most_length, NoiseLength(s));
    least_byte = std::min<int>(least_byte, NoiseByte(s));
    most_byte = std::max<int>(most_byte, NoiseByte(s));
  }
  EXPECT_EQ(least_length, 140);
  EXPECT_EQ(most_length, 200);
  EXPECT_EQ(least_byte, 0);
  EXPECT_EQ(most_byte, 255);
}

TEST_F(OperatorKeysTest, TheShellRunsOnTheConsoleWhileTheCallerHolds) {
  fake.console.screen_fd = 7;
  EXPECT_EQ(Press(scan::kF5), -1);
  ASSERT_EQ(fake.spawner.terminal_runs().size(), 1u);
  const SpawnRequest& run = fake.spawner.terminal_runs()[0];
  EXPECT_EQ(run.program, "/bin/sh");  // the shell when SHELL is not set
  EXPECT_EQ(run.in, ChildStream::Descriptor(7));
  EXPECT_EQ(fake.console.suspends, 1);
  EXPECT_FALSE(fake.console.suspended);
  EXPECT_EQ(port.TakeSent(), "<Hold>" + testing::Erased(6));
  EXPECT_TRUE(s.Online);

  // Without a console screen there is no shell to run, and the caller's
  // hold ends all the same.
  fake.console.screen_fd = -1;
  Press(scan::kF5);
  EXPECT_EQ(fake.spawner.terminal_runs().size(), 1u);
  EXPECT_EQ(port.TakeSent(), "<Hold>" + testing::Erased(6));
}

}  // namespace
}  // namespace korvash
