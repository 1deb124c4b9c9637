#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness/screen_bytes.h"
#include "harness/shell_session.h"
#include "platform/posix/signals.h"
#include "shell/system_commands.h"

namespace korvash {
namespace {

using testing::Count;
using testing::ShellSession;

const std::string kQuestion = "Are you ABSOLUTELY SURE you want reboot the system ???? (y/n) ";
const std::string kCell = "\xB1";

// A session at the prompt whose REBOOT runs a stand-in command, so that the
// machine is never asked to restart.
struct RebootSession : ShellSession {
  RebootSession() { services.reboot_command = "echo restart"; }

  // The program clock's seconds since the session began.
  int SecondsGone() { return clock.Now().RoundedSecondsOfDay() - start_seconds; }

  int start_seconds = clock.Now().RoundedSecondsOfDay();
};

TEST(RebootCommand, DeclinedGoesBackToTheHeaderWithoutACountdown) {
  RebootSession t;
  t.script = {"x", "n"};  // a key that is not an answer is passed over
  EXPECT_EQ(RebootCommand(t.s, "REBOOT"), Next::kHeader);
  const std::string screen = t.TakeScreen();
  EXPECT_EQ(screen, "\r\n" + kQuestion + "N\r\n");
  EXPECT_TRUE(t.spawner.runs().empty());
}

TEST(RebootCommand, TheAbortKeyInAnySecondOfTheCountdownGoesBackToTheHeader) {
  struct Case {
    int second;  // the countdown's second (1..10) in which the key comes
    const char* key;
  };
  for (const Case& c : {Case{1, "A"}, Case{5, "a"}, Case{10, "A"}}) {
    SCOPED_TRACE(std::to_string(c.second) + " " + c.key);
    RebootSession t;
    t.script = {"y"};
    bool typed = false;
    t.waiter.on_sleep = [&] {
      if (!typed && Count(t.console.written, kCell) == static_cast<size_t>(c.second)) {
        t.console.Type(c.key);
        typed = true;
      }
    };
    EXPECT_EQ(RebootCommand(t.s, "REBOOT"), Next::kHeader);
    const std::string screen = t.TakeScreen();
    EXPECT_NE(screen.find(kQuestion + "Y\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press [A] to abort within 10 seconds.\r\n"), std::string::npos);
    EXPECT_EQ(Count(screen, kCell), static_cast<size_t>(c.second));
    EXPECT_EQ(t.SecondsGone(), c.second);
    EXPECT_TRUE(t.spawner.runs().empty());
  }
}

TEST(RebootCommand, OtherKeysDoNotAbortAndTenSecondsLaterTheRestartEndsTheProgram) {
  RebootSession t;
  t.script = {"Y"};
  t.waiter.on_sleep = [&] {
    if (Count(t.console.written, kCell) == 3) t.console.Type("x ");
  };
  EXPECT_EQ(t.RunToEnd([&] { RebootCommand(t.s, "REBOOT"); }), 0);
  EXPECT_EQ(Count(t.TakeScreen(), kCell), 10u);
  EXPECT_EQ(t.SecondsGone(), 10);
  ASSERT_EQ(t.spawner.runs().size(), 1u);
  EXPECT_EQ(t.spawner.runs()[0].argv, (std::vector<std::string>{"sh", "-c", "echo restart"}));
  // The restart ends the program where it stands: nothing is logged.
  EXPECT_EQ(t.ShellLogText(), "");
}

// A signal to end the program (SIGHUP as SIGTERM and SIGINT) ends the
// session during the countdown, and nothing restarts; a caller who hangs
// up leaves the confirmed restart as it was, the countdown having no
// carrier test.
TEST(RebootCommand, ASignalEndsTheCountdownButACallersHangUpDoesNot) {
  ASSERT_FALSE(InstallSignalHandlers().is_error());
  while (TakePendingSignal()) {
  }
  struct Case {
    const char* name;
    int signal_number;  // 0: the caller's carrier drops instead
    bool restarts;
  };
  for (const Case& c : {Case{"SIGHUP", SIGHUP, false}, Case{"SIGTERM", SIGTERM, false},
                        Case{"SIGINT", SIGINT, false}, Case{"carrier", 0, true}}) {
    SCOPED_TRACE(c.name);
    RebootSession t;
    FakePortDriver& port = t.MakeRemote();
    t.s.HostConfig.SetSystemName("The Board");
    t.script = {"y"};
    t.waiter.on_sleep = [&] {
      if (Count(t.console.written, kCell) != 3) return;
      if (c.signal_number != 0) {
        raise(c.signal_number);
      } else {
        port.carrier = false;
      }
    };
    EXPECT_EQ(t.RunToEnd([&] { RebootCommand(t.s, "REBOOT"); }), 0);
    const std::string screen = t.TakeScreen();
    EXPECT_EQ(t.spawner.runs().size(), c.restarts ? 1u : 0u);
    // Once the carrier is gone nothing more is shown, to the caller or here.
    EXPECT_EQ(Count(screen, kCell), 3u);
    EXPECT_FALSE(TakePendingSignal());
  }
}

}  // namespace
}  // namespace korvash
