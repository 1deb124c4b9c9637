/*
 * Checks the operator's status line at three levels: the formatting of single numbers, the
 * finished picture built from hand-set values, and the drawing on a fake session's local screen.
 * The drawing tests start from StatusRig, whose session values lead to known figures, and look at
 * the local screen and the port separately. The last test reaches the line through ReadLine,
 * varying GraphicsMode and whether the caller is remote.
 */
#include "term/status_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_session.h"
#include "platform/posix/processes.h"
#include "term/line_input.h"

namespace korvash {
namespace {

using testing::FakeSession;

const std::string kBar = "\xB3";

TEST(StatusLine, NumbersAreRightAlignedOrShownWholeAfterAPercentSign) {
  struct Case {
    int64_t value;
    size_t width;
    const char* shown;
  } cases[] = {
      {5, 4, "   5"},       {1234, 4, "1234"}, {12345, 4, "%12345"}, {-12, 4, " -12"},
      {-1234, 4, "%-1234"}, {0, 6, "     0"},  {999, 3, "999"},      {1000, 3, "%1000"},
  };
  // The minus sign takes a column: -12 is three characters and gets one blank, while -1234 is five
  // and overflows a width of 4.
  for (const Case& c : cases) EXPECT_EQ(PictureNumber(c.value, c.width), c.shown) << c.value;
}

TEST(StatusLine, ThePictureHoldsEveryFieldInItsWidth) {
  StatusLineValues v;
  v.user_record_number = 1;
  v.handle = "Sysop                                   ";  // 40 characters
  v.status_text = "Demo account";
  v.security_level = 255;
  v.daily_minutes = 120;
  v.time_left = -3;
  v.general_memory_kb = 391;
  v.text_memory_kb = 64;
  v.free_stack_bytes = 2048;
  const std::string line = StatusLinePicture(v);
  EXPECT_EQ(line, "   1" + kBar + "Sysop" + std::string(19, ' ') + kBar + "Demo account" + kBar +
                      "255" + kBar + " 120" + kBar + "  -3" + kBar + "     0" + kBar + "391k" +
                      kBar + " 64k" + kBar + "2048");
  // The widths 4+24+12+3+4+4+6+4+4+4 make 69, each memory field counting its "k", and nine
  // separators bring the line to 78.
  EXPECT_EQ(line.size(), 78u);

  // A long handle is cut to 24; numbers too wide push the rest along.
  v.handle = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  v.general_memory_kb = 2097152;
  v.free_stack_bytes = 8000000;
  const std::string wide = StatusLinePicture(v);
  EXPECT_THAT(wide, ::testing::HasSubstr(kBar + "ABCDEFGHIJKLMNOPQRSTUVWX" + kBar));
  EXPECT_THAT(wide, ::testing::EndsWith(kBar + "%2097152k" + kBar + " 64k" + kBar + "%8000000"));
  // "%2097152" takes eight columns instead of three, and "%8000000" eight instead of four: hence 5
  // and 4 more.
  EXPECT_EQ(wide.size(), 78u + 5 + 4);
}

struct StatusRig {
  StatusRig() {
    fake.machine.free_memory = 400000;
    s.UserRecordNumber = 1;
    s.UserRecord.SetUserHandle("Sysop");
    s.UserRecord.SetStatusText("Demo account");
    s.UserRecord.SetSecurityLevel(255);
    s.UserRecord.SetDailyMinutes(120);
    s.TimeAllowed = 120;
    // A logon 30 minutes ago with 120 allowed must leave 90 once the clock is updated.
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay() - 30);
    s.TimeLeft = 999;  // brought up to date by the status line
  }
  // Must stay declared before s, which is bound to a member of it: members are initialised in
  // declaration order.
  FakeSession fake;
  Node& s = fake.s;
};

TEST(StatusLine, IsDrawnOnTheLocalConsoleOnlyWithTheCursorPutBack) {
  StatusRig rig;
  FakePortDriver& port = rig.fake.MakeRemote();
  rig.s.screen.CurrentForeground = 6;
  // StatusLine takes the stack used since this mark from 8192. A mark set in the test's own frame
  // keeps that use small, so the figure does not drop to 0.
  rig.s.StackAtStart = sys::StackPosition();  // as the start records it
  StatusLine(rig.s);
  const std::string screen = rig.fake.TakeScreen();
  const std::string start = "\x1b[s\x1b[1;1H\x1b[7m";
  const std::string end = "\x1b[u\x1b[0m";
  ASSERT_THAT(screen, ::testing::StartsWith(start));
  ASSERT_THAT(screen, ::testing::EndsWith(end));
  const std::string picture =
      screen.substr(start.size(), screen.size() - start.size() - end.size());
  EXPECT_THAT(picture,
              ::testing::StartsWith("   1" + kBar + "Sysop" + std::string(19, ' ') + kBar +
                                    "Demo account" + kBar + "255" + kBar + " 120" + kBar + "  90" +
                                    kBar + "     0" + kBar + "391k" + kBar + " 64k" + kBar));
  // The stack figure is measured: some bytes are left of the modelled DOS
  // stack, in its four columns, so the line fits the operator's 80 columns.
  const std::string stack = picture.substr(picture.rfind(kBar) + 1);
  EXPECT_THAT(stack, ::testing::MatchesRegex(" *[0-9]+"));
  EXPECT_EQ(stack.size(), 4u);
  EXPECT_NE(stack, "   0");
  EXPECT_LE(stoll(stack), 8192);
  EXPECT_LE(picture.size(), 80u);

  // A host with gigabytes free still shows the figures of the PC it models.
  rig.fake.machine.free_memory = 2'000'000'000;
  // The 2,000,000,000 bytes are capped by the profile's conventional memory, here 640k, and for
  // texts by 64 KB, so neither figure outgrows its three digits.
  StatusLine(rig.s);
  EXPECT_THAT(rig.fake.TakeScreen(), ::testing::HasSubstr(kBar + "640k" + kBar + " 64k" + kBar));
  EXPECT_EQ(rig.s.TimeLeft, 90);
  // Both drawings went to the local console alone, so the remote caller's port has received
  // nothing.
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(rig.s.screen.CurrentForeground, 6);  // the attribute state is not touched
}

TEST(StatusLine, ReadLineDrawsItForARemoteCallerOutsideMode2) {
  struct Case {
    bool remote;
    int16_t mode;
    bool drawn;
  } cases[] = {
      {true, 0, true}, {true, 1, true}, {true, 3, true}, {true, 2, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "remote " << c.remote << " mode " << c.mode);
    StatusRig rig;
    rig.s.GraphicsMode = c.mode;
    if (c.remote) {
      rig.fake.MakeRemote().Type("ok\r");
    } else {
      rig.fake.Press("ok\r");
    }
    std::string line;
    ReadLine(rig.s, line, "");
    EXPECT_EQ(line, "ok");
    const std::string screen = rig.fake.TakeScreen();
    // The line must open the output, ahead of any echo; where it is not drawn, find gives npos and
    // the comparison is false.
    EXPECT_EQ(screen.find("\x1b[s\x1b[1;1H\x1b[7m") == 0, c.drawn) << screen;
    if (c.remote) {
      EXPECT_EQ(rig.fake.port->sent.find("\x1b[s"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvash
