#include "term/line_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"
#include "serial/port.h"

namespace korvash {
namespace {

using testing::FakeSession;

using testing::C;
using testing::Erased;
using testing::kEsc;

// A caller with an hour left, the attributes in their reset state.
class LineInputTest : public ::testing::Test {
 protected:
  LineInputTest() {
    s.TimeAllowed = 60;
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
    s.screen.CurrentIntensity = 0;
    s.screen.CurrentForeground = 7;
    s.screen.CurrentBackground = 0;
  }
  std::string Read(std::string_view keys, std::string_view mode) {
    fake.Press(keys);
    std::string text = "previous";
    ReadLine(s, text, mode);
    return text;
  }
  FakeSession fake;
  Node& s = fake.s;
};

TEST_F(LineInputTest, MaskedInputEchoesXAndReturnsWhatWasTyped) {
  s.GraphicsMode = 1;
  EXPECT_EQ(Read("abc\r", "X"), "abc");
  EXPECT_EQ(fake.TakeScreen(), "XXX\r\n");   // no empty line below mode 2
  EXPECT_EQ(Read("a\tb\x01\r", "X"), "ab");  // no Tab, no control keys
}

TEST_F(LineInputTest, ANumberedModeDrawsItsFieldAndHoldsThatManyCharacters) {
  s.GraphicsMode = 2;
  s.HostConfig.SetInputFieldShown(1);
  s.InputColour = C('5');
  s.NormalColour = C('9');
  EXPECT_EQ(Read("123456789\r", "8"), "12345678");
  EXPECT_EQ(fake.TakeScreen(), kEsc + "[47;30m" + std::string(8, ' ') + std::string(8, '\b') +
                                   kEsc + "[1;40;32m12345678" + kEsc + "[0;36m\r\n\r\n");
  // Tab is not held to the width.
  EXPECT_EQ(Read("12345678\t\r", "8"), "12345678  ");

  s.HostConfig.SetInputFieldShown(0);
  s.GraphicsMode = 0;
  fake.TakeScreen();
  EXPECT_EQ(Read("abc\r", "2"), "ab");
  EXPECT_EQ(fake.TakeScreen(), "ab\r\n");
}

TEST_F(LineInputTest, BackspaceOverACodeRestoresTheColourBeforeIt) {
  s.GraphicsMode = 2;
  s.InputColour = C('5');
  EXPECT_EQ(Read("a\x03"
                 "1\b\b\r",
                 ""),
            "");
  EXPECT_EQ(fake.TakeScreen(),
            kEsc + "[1;32ma" + kEsc + "[36m" + kEsc + "[0m" + Erased(1) + kEsc + "[1;32m\r\n\r\n");
  EXPECT_EQ(Read("ab\b\r", ""), "a");
}

TEST_F(LineInputTest, ColourCodesAreTypedIntoTheLine) {
  std::string keys, expected;
  for (char digit = '1'; digit <= '8'; ++digit) {
    keys += std::string("\x03") + digit;
    expected += C(digit);
  }
  // A ninth code is refused: its Ctrl-C is swallowed and "9" is a character.
  EXPECT_EQ(Read(keys + "\x03" + "9\r", ""), expected + "9");
  // No code for "!"; Ctrl-P works as Ctrl-C and letters are upper-cased.
  EXPECT_EQ(Read("\x03!x\x10z\r", ""), "x" + C('Z'));
}

TEST_F(LineInputTest, TabFillsToTheNextMultipleOfFive) {
  struct {
    size_t typed, blanks;
  } cases[] = {{0, 5}, {3, 2}, {5, 5}, {70, 5}, {72, 0}};
  for (const auto& c : cases) {
    std::string typed(c.typed, 'a');
    EXPECT_EQ(Read(typed + "\t\r", ""), typed + std::string(c.blanks, ' ')) << c.typed;
  }
}

TEST_F(LineInputTest, CtrlXClearsTheLine) {
  EXPECT_EQ(Read("abc\x18"
                 "d\r",
                 ""),
            "d");
  EXPECT_EQ(fake.TakeScreen(), "abc" + Erased(3) + "d\r\n");
}

TEST_F(LineInputTest, AFullChatLineCarriesItsLastWordToTheNext) {
  s.GraphicsMode = 1;
  struct {
    std::string line;  // 78 characters, then "z" is typed
    size_t kept;       // characters of the line that stay
    std::string carried;
    int erased;
  } cases[] = {
      {std::string(44, 'x') + " " + std::string(33, 'y'), 44, std::string(33, 'y') + "z", 33},
      {std::string(39, 'x') + " " + std::string(38, 'y'), 39, std::string(38, 'y') + "z", 38},
      {std::string(38, 'x') + " " + std::string(39, 'y'), 78, "z", 0},  // no blank after 39: cut
      {std::string(77, 'x') + " ", 78, "z", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.line.size(), 78u);
    fake.TakeScreen();
    EXPECT_EQ(Read(c.line + "z", "W"), c.line.substr(0, c.kept));
    EXPECT_EQ(s.screen.WrapCarry, c.carried);
    EXPECT_EQ(fake.TakeScreen(), c.line + Erased(c.erased) + "\r\n");
    // The next chat line begins with the carried text.
    EXPECT_EQ(Read("\r", "W"), c.carried);
    EXPECT_EQ(fake.TakeScreen(), c.carried + "\r\n");
    EXPECT_EQ(s.screen.WrapCarry, "");
  }
  // Other modes neither wrap nor keep a carried word.
  s.screen.WrapCarry = "old";
  EXPECT_EQ(Read(std::string(79, 'q') + "\r", ""), std::string(79, 'q'));
  EXPECT_EQ(s.screen.WrapCarry, "");
}

TEST_F(LineInputTest, AChatLineWarnsOnceOfTheLastMinutesAndCentres) {
  s.TimeAllowed = 4;
  // Typed once the line is open: the warning line's key check would take
  // keys typed ahead of it.
  bool typed = false;
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (!typed) fake.Press("abc\x12\r");
    typed = true;
    return true;
  };
  EXPECT_EQ(Read("", "W"), std::string(38, ' ') + "abc");
  EXPECT_EQ(fake.TakeScreen(),
            "***Warning: 4 min(s). left\r\nabc" + Erased(3) + std::string(38, ' ') + "abc\r\n");
  EXPECT_EQ(s.LastTimeWarning, 4);
  Read("\r", "W");
  EXPECT_EQ(fake.TakeScreen(), "\r\n");
  // Centring is for chat lines only.
  EXPECT_EQ(Read("abc\x12\r", ""), "abc");
}

TEST_F(LineInputTest, ALostCarrierEndsTheLineWithWhatWasTyped) {
  FakePortDriver& port = fake.MakeRemote();
  s.GraphicsMode = 2;
  port.Type("ab");
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    port.carrier = false;
    return false;
  };
  std::string text;
  ReadLine(s, text, "");
  EXPECT_EQ(text, "ab");
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(port.sent, "ab");
}

// The wait.

TEST_F(LineInputTest, AnIdleRemoteCallerHearsTheBellThenIsHungUp) {
  FakePortDriver& port = fake.MakeRemote();
  s.HostConfig.SetIdleLimit(30);  // raised to 90
  int ticks_before_bell = -1;
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (ticks_before_bell < 0 && port.sent.find('\a') != std::string::npos)
      ticks_before_bell = fake.waiter.waits - 1;
    return false;
  };
  int readings_before = fake.clock.readings;
  EXPECT_EQ(WaitKey(s), 0);
  EXPECT_EQ(ticks_before_bell, 45);
  EXPECT_EQ(fake.waiter.waits, 89);  // 44 ticks after the bell
  EXPECT_EQ(port.sent, "\a");
  EXPECT_EQ(fake.TakeScreen(), "");  // the bell is for the caller only
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(port.dtr_changes, (std::vector<bool>{false, true}));
  EXPECT_EQ(fake.waiter.sleeps, 1);  // DTR down for a second
  // Each idle second costs a few readings of the clock, no spinning.
  EXPECT_LE(fake.clock.readings - readings_before, 89 * 6);
}

TEST_F(LineInputTest, ALocalWaitNeverTimesOutAndBlocksBetweenSeconds) {
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (fake.waiter.waits < 500) return false;
    fake.Press("k");
    return true;
  };
  LocalTime start = fake.clock.Now();
  EXPECT_EQ(WaitKey(s), 'k');
  EXPECT_TRUE(s.Online);
  EXPECT_EQ(fake.waiter.waits, 500);
  EXPECT_EQ(fake.waiter.endless_waits, 0);
  int64_t waited = CivilSeconds(fake.clock.Now()) - CivilSeconds(start);
  EXPECT_GE(waited, 498);
  EXPECT_LE(waited, 500);
  EXPECT_EQ(fake.TakeScreen(), "");
}

// A line with a descriptor the waits can watch.
class WatchedPort : public FakePortDriver {
 public:
  int InputFd() const override { return 42; }
};

TEST_F(LineInputTest, TheWaitWatchesAnOpenLineOfARemoteNode) {
  auto driver = std::make_unique<WatchedPort>();
  WatchedPort& port = *driver;
  s.port.driver = std::move(driver);
  s.NodeNumber = 2;
  s.port.PortIsOpen = true;
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (s.LocalMode) {
      fake.Press("k");
    } else {
      port.Type("k");
    }
    return true;
  };
  EXPECT_EQ(WaitKey(s), 'k');  // a local session does not read the line
  EXPECT_TRUE(fake.waiter.watched.empty());

  s.LocalMode = false;
  EXPECT_EQ(WaitKey(s), 'k');
  EXPECT_EQ(fake.waiter.watched, std::vector<int>{42});
  PortClose(s, s.port);
  EXPECT_TRUE(fake.waiter.watched.empty());
}

}  // namespace
}  // namespace korvash
