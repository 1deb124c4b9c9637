#include "term/line_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/clock_set_watch_fake.h"
#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"
#include "platform/clock/clock_system.h"
#include "platform/clock/waiter.h"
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

TEST_F(LineInputTest, AnEchoGoesOutBeforeTheKeyWaitLooksUnlessMoreKeysWait) {
  FakePortDriver& port = fake.MakeRemote();
  s.GraphicsMode = 2;
  // Typed ahead: the keys are taken one after another, and their echoes go
  // out together at the next wait.
  port.Type("abc\r");
  std::string text;
  ReadLine(s, text, "");
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(fake.waiter.hand_ons, 0);
  EXPECT_EQ(fake.waiter.waits, 0);
  // One key a wait: each key wait hands the echo of the key before it on
  // (the first the line's colour) before it looks for the next.
  std::string keys = "xy\r";
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (keys.empty()) return false;
    port.Type(keys.substr(0, 1));
    keys.erase(0, 1);
    return true;
  };
  ReadLine(s, text, "");
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(fake.waiter.hand_ons, 3);
  EXPECT_EQ(fake.waiter.waits, 3);
}

TEST_F(LineInputTest, AnIdleRemoteCallerHearsTheBellThenIsHungUp) {
  FakePortDriver& port = fake.MakeRemote();
  s.HostConfig.SetIdleLimit(30);  // raised to 90
  const Waiter::TimePoint start = fake.waiter.Now();
  double bell_at = -1;
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    if (bell_at < 0 && port.sent.find('\a') != std::string::npos) {
      bell_at = std::chrono::duration<double>(fake.waiter.Now() - start).count();
    }
    return false;
  };
  int readings_before = fake.clock.readings;
  EXPECT_EQ(WaitKey(s), 0);
  // The clock starts on a whole second: its rounded value first changes
  // half a second on.  The bell at the 45th change, the hang-up at the
  // 90th (the bell counts one), each wait asleep until the next of them.
  EXPECT_DOUBLE_EQ(bell_at, 44.5);
  EXPECT_EQ(fake.waiter.waits, 2);
  EXPECT_EQ(port.sent, "\a");
  EXPECT_EQ(fake.TakeScreen(), "");  // the bell is for the caller only
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(port.dtr_changes, (std::vector<bool>{false, true}));
  EXPECT_EQ(fake.waiter.sleeps, 1);  // DTR down for a second
  // 88.5 s to the hang-up, then the second with DTR down.
  EXPECT_DOUBLE_EQ(std::chrono::duration<double>(fake.waiter.Now() - start).count(), 89.5);
  EXPECT_LE(fake.clock.readings - readings_before, 20);
}

TEST_F(LineInputTest, AWakeOrAClockJumpDuringTheIdleSleepCountsAsTheSecondsDid) {
  FakePortDriver& port = fake.MakeRemote();
  s.HostConfig.SetIdleLimit(90);
  // Woken at 9.5 s and 19.5 s with no key (line noise), then at once by
  // the clock set ten minutes on: the seconds count as they pass, the jump
  // as one change, as it did for a wait that woke at every change.
  std::vector<Waiter::TimePoint> deadlines;
  fake.waiter.on_wait = [&](Waiter::TimePoint deadline) {
    deadlines.push_back(deadline);
    switch (deadlines.size()) {
      case 1:
        fake.waiter.Advance(std::chrono::milliseconds(9500));
        return true;
      case 2:
        fake.waiter.Advance(std::chrono::seconds(10));
        return true;
      case 3:
        fake.clock.Advance(std::chrono::minutes(10));
        return true;
      default:
        return false;
    }
  };
  const Waiter::TimePoint start = fake.waiter.Now();
  auto seconds = [&](Waiter::TimePoint t) {
    return std::chrono::duration<double>(t - start).count();
  };
  EXPECT_EQ(WaitKey(s), 0);
  EXPECT_EQ(port.sent, "\a");
  ASSERT_EQ(deadlines.size(), 5u);
  // Each sleep is for the bell until it rang, then for the hang-up.
  EXPECT_DOUBLE_EQ(seconds(deadlines[0]), 44.5);
  EXPECT_DOUBLE_EQ(seconds(deadlines[1]), 44.5);
  EXPECT_DOUBLE_EQ(seconds(deadlines[2]), 44.5);
  EXPECT_DOUBLE_EQ(seconds(deadlines[3]), 43.5);  // 21 changes at 19.5 s
  EXPECT_DOUBLE_EQ(seconds(deadlines[4]), 87.5);
}

TEST_F(LineInputTest, ALocalWaitNeverTimesOutAndSleepsUntilTheTimeRunsOut) {
  // 61 minutes from 10:00:00 (the fixture): the minutes left go below 0 at
  // the change of the rounded second to 11:02:00, 3719.5 s on.
  s.TimeAllowed = 61;
  std::vector<Waiter::TimePoint> deadlines;
  fake.waiter.on_wait = [&](Waiter::TimePoint deadline) {
    deadlines.push_back(deadline);
    fake.Press("k");
    return true;
  };
  const Waiter::TimePoint start = fake.waiter.Now();
  EXPECT_EQ(WaitKey(s), 'k');
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_DOUBLE_EQ(std::chrono::duration<double>(deadlines[0] - start).count(), 3719.5);
  // Nobody presses a key: no idle bell and no hang-up, one sleep until the
  // time is up.
  fake.waiter.on_wait = nullptr;
  const int waits = fake.waiter.waits;
  EXPECT_EQ(WaitKey(s), 0);
  EXPECT_EQ(fake.waiter.waits, waits + 1);
  EXPECT_EQ(fake.waiter.endless_waits, 0);
  EXPECT_EQ(fake.TakeScreen(), "\r\nTime Expired.\r\n");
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

// The key wait on the system clock (with its watch for the clock being set,
// as a test double) and the program's real wait, on a local node whose
// caller has until the end of the minute, which is 2.5 s on.  The clock is
// set an hour on as the wait begins: the wait must wake at once and end
// the caller's time, not sleep until the minute the clock showed before.
// Sleeps (the pause after "Time Expired.") move the clock instead.
class SetClockWaiter : public Waiter {
 public:
  SetClockWaiter(Console& console, std::function<void()> at_first_wait,
                 std::function<void(std::chrono::nanoseconds)> sleep)
      : real_(MakePosixWaiter(console)),
        at_first_wait_(std::move(at_first_wait)),
        sleep_(std::move(sleep)) {}
  TimePoint Now() const override { return real_->Now(); }
  void Watch(int fd, short events) override { real_->Watch(fd, events); }
  void Unwatch(int fd) override { real_->Unwatch(fd); }
  void AddFlusher(std::function<void()> flush) override { real_->AddFlusher(std::move(flush)); }
  void Flush() override { real_->Flush(); }
  void HandOnOutput() override { real_->HandOnOutput(); }
  void WaitUntil(TimePoint deadline) override {
    CountWait();
    if (at_first_wait_) std::exchange(at_first_wait_, nullptr)();
    real_->WaitUntil(deadline);
  }
  void SleepUntil(TimePoint deadline) override {
    CountWait();
    sleep_(deadline - Now());
  }
  bool WasReady(int fd) const override { return real_->WasReady(fd); }

 private:
  std::unique_ptr<Waiter> real_;
  std::function<void()> at_first_wait_;
  std::function<void(std::chrono::nanoseconds)> sleep_;
};

TEST(KeyWaitOnTheSystemClock, TheClockSetDuringTheWaitWakesItAndEndsTheCallersTime) {
  using Steady = std::chrono::steady_clock;
  FakeSession fake;
  FakeClockSetWatch watch;
  // 57 s into a minute in any zone (zones are whole minutes apart).
  const int64_t start_second = 1'800'000'000 - 1'800'000'000 % 60 + 57;
  const Steady::time_point start = Steady::now();
  std::atomic<int64_t> moved_ns{0};
  SystemClockHooks hooks;
  hooks.read_time = [&] {
    const int64_t ns = std::chrono::nanoseconds(Steady::now() - start).count() + moved_ns;
    return timespec{static_cast<time_t>(start_second + ns / 1'000'000'000),
                    static_cast<long>(ns % 1'000'000'000)};
  };
  hooks.set_time = [](const struct timespec&) -> ErrorOr<void> { return {}; };
  hooks.report = [](std::string_view) {};
  watch.Install(hooks);
  auto clock = MakeSystemClock("", hooks);
  SetClockWaiter waiter(
      fake.console,
      [&] {
        moved_ns += int64_t{3600} * 1'000'000'000;
        watch.SetClock();
      },
      [&](std::chrono::nanoseconds pause) { moved_ns += pause.count(); });
  Services services{fake.console, *clock, waiter, fake.fs, fake.interpreter, nullptr};
  Node s(services);
  s.LocalMode = true;
  s.Online = true;
  s.TimeAllowed = 0;
  s.NodeLogon = static_cast<int16_t>(clock->Now().MinuteOfDay());

  EXPECT_EQ(WaitKey(s), 0);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(s.Online);
  EXPECT_NE(fake.console.written.find("Time Expired."), std::string::npos);
  EXPECT_GE(watch.reads, 1);
}

}  // namespace
}  // namespace korvash
