/*
 * Checks how the session clock counts a caller's minutes and what one key poll does with them. The
 * fixture sets a fake clock just past midnight, and the tests feed keys from the fake port or the
 * fake keyboard. A poll first updates the time and checks the limit, then the carrier, and only
 * then looks for a key, so several tests depend on that order.
 */
#include "term/session_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/keys.h"
#include "fakes/fake_session.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/session_end.h"

namespace korvash {
namespace {

using testing::FakeSession;

// A caller who logged on at 23:50 with 30 minutes for the call.
class SessionClockTest : public ::testing::Test {
 protected:
  // The clock stands at 00:10, so the logon minute 1430 is greater than the current minute 10, and
  // 20 minutes have been used.
  SessionClockTest() : fake(LocalTime{2026, 12, 23, 0, 10, 0, 0}) {
    s.NodeLogon = 23 * 60 + 50;
    s.TimeAllowed = 30;
  }
  FakeSession fake;
  Node& s = fake.s;
};

TEST_F(SessionClockTest, MinutesCountAcrossMidnight) {
  // 10 - 1430 is negative, so a day is added: -1420 + 1440 = 20. Equal minutes count as 0, not as
  // a full day.
  EXPECT_EQ(MinutesBetween(10, 1430), 20);
  EXPECT_EQ(MinutesBetween(1430, 1430), 0);
  EXPECT_EQ(MinutesBetween(1440, 0), 1440);
  UpdateClock(s);
  EXPECT_EQ(s.TimeOn, 20);
  EXPECT_EQ(s.TimeLeft, 10);
  s.TimeAdjust = 3;
  UpdateClock(s);
  // The adjustment is added to the allowance: 30 + 3 - 20 = 13.
  EXPECT_EQ(s.TimeLeft, 13);
  // 23:59:30 and later rounds to minute 1440.
  fake.clock.SetTime(LocalTime{2026, 12, 23, 23, 59, 59, 60});
  EXPECT_EQ(SecondsOfDay(s), 86400);
  EXPECT_EQ(MinuteOfDay(s), 1440);
}

TEST_F(SessionClockTest, CtrlTShowsTheTimeFromEitherSide) {
  s.screen.CurrentPrompt = "C:\\> ";
  const std::string shown =
      "\r\n\r\nTime: 00:10:00 \r\nTime On: 20\r\nTime Remaining: 10\r\n\r\nC:\\> ";
  fake.Press("\x14");
  // The poll deals with Ctrl-T itself and reports no key, so the code that waits for an answer
  // does not see it.
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_EQ(fake.TakeScreen(), shown);

  FakePortDriver& port = fake.MakeRemote();
  port.Type("\x14");
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_EQ(port.TakeSent(), shown);
}

TEST_F(SessionClockTest, TheTimeLimitHangsUpBelowZeroOnly) {
  FakePortDriver& port = fake.MakeRemote();
  s.TimeAllowed = 20;  // 20 minutes on: 0 left
  port.Type("a");
  EXPECT_EQ(PollKey(s), 'a');
  EXPECT_TRUE(s.Online);

  s.TimeAllowed = 19;  // -1 left, but a chat is running
  // A running chat suspends the limit, so the key is still delivered with -1 minutes left.
  s.ChatActive = true;
  port.Type("b");
  EXPECT_EQ(PollKey(s), 'b');

  s.ChatActive = false;
  port.Type("c");
  auto before = fake.waiter.Now();
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_EQ(port.TakeSent(), "\r\nTime Expired.\r\n");
  EXPECT_FALSE(s.Online);
  // DTR is dropped to hang up and then raised again.
  EXPECT_EQ(port.dtr_changes, (std::vector<bool>{false, true}));
  EXPECT_GE(fake.waiter.Now() - before, std::chrono::milliseconds(1500));  // DTR down for 2 s
  EXPECT_EQ(port.incoming.size(), 1u);                                     // the key was not taken
}

TEST_F(SessionClockTest, ALocalSessionOutOfTimeEndsThroughTheCarrierWatch) {
  s.TimeAllowed = 19;
  s.HostConfig.SetSystemName("The Board");
  EXPECT_EQ(WaitKey(s), 0);
  EXPECT_THAT(fake.TakeScreen(), ::testing::HasSubstr("\r\nTime Expired.\r\n"));
  EXPECT_FALSE(s.Online);
  // Further checks of an ended session must not log the loss again: the files below hold each of
  // their lines once.
  for (int i = 0; i < 3; ++i) CheckCarrier(s);
  // The end of the program arrives as an exception, which the test has to catch.
  EXPECT_THROW(CarrierWatch(s), ProgramEnd);
  EXPECT_EQ(fake.ReadFile("BBS.LOG"), "CH 0 Carrier Lost!\r\nCH 0 !!!!!CARRIER LOST!!!!!\r\n");
  EXPECT_EQ(fake.ReadFile("KORVASH.LOG"), "!!!!!CARRIER LOST!!!!!\r\n");
}

TEST_F(SessionClockTest, LocalCursorKeysBecomeKeyCodes) {
  struct {
    uint8_t scan;
    int key;
  } cases[] = {
      {scan::kHome, 250}, {scan::kRight, 251}, {scan::kLeft, 252}, {scan::kDown, 253},
      {scan::kUp, 254},   {scan::kPgDn, 14},   {scan::kPgUp, 21},  {scan::kIns, 15},
      {scan::kDel, 4},    {scan::kEnd, 5},     {scan::kF2, -1},    {scan::kF7, -1},
  };
  // F2 and F7 are operator keys: they run their action and leave no key for the caller.
  for (const auto& c : cases) {
    fake.console.Press(c.scan);
    EXPECT_EQ(PollKey(s), c.key) << int{c.scan};
  }
  // Holds for the two operator keys as well; none of these keys writes to the screen.
  EXPECT_EQ(fake.TakeScreen(), "");
}

TEST_F(SessionClockTest, ShiftF1WithoutASplitScreenChatReadsTheKeyboardAgain) {
  fake.console.Press(scan::kShiftF1);
  fake.Press("a");
  // The poll goes on to the next key in the same call instead of returning -1 for Shift-F1.
  EXPECT_EQ(PollKey(s), 'a');  // local node

  fake.MakeRemote();
  s.ChatActive = true;
  fake.console.Press(scan::kShiftF1);
  fake.Press("b");
  EXPECT_EQ(PollKey(s), 'b');
}

TEST_F(SessionClockTest, TheCallerComesBeforeTheKeyboardAndResetsThePage) {
  FakePortDriver& port = fake.MakeRemote();
  port.Type("r");
  fake.Press("l");
  s.screen.LinesShown = 7;
  EXPECT_EQ(PollKey(s), 'r');
  EXPECT_EQ(s.screen.LinesShown, 0);
  // The local key was left waiting while the caller's key was served, and comes with the next
  // poll.
  EXPECT_EQ(PollKey(s), 'l');
  EXPECT_EQ(PollKey(s), -1);
  port.carrier = false;
  port.Type("x");
  // The carrier is checked before the port is read, so the waiting "x" is not returned.
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_FALSE(s.Online);
}

}  // namespace
}  // namespace korvash
