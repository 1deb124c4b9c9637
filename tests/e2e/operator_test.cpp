// The operator at the console of a remote session: the function keys, both
// chats and REBOOT, with the caller on the socket pair of the harness (raw
// or telnet) and the operator's keys typed on the console's terminal as an
// xterm sends them.  The console's charset is cp437, so that both
// transcripts hold the bytes the program wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "harness/telnet_stream.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

std::string At(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string UserRecordShown(const HostFixture& host) {
  return RunTool({KORVASH_HOSTKIT_BINARY, "show", "DATA/userfile.dat", "--record", "1"},
                 host.host_dir())
      .out;
}

// --- Time, level and the prompt --------------------------------------

TEST(Operator, TimeAndLevelKeysShowOnTheStatusLineOnly) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Drain();
  const std::string record_before = UserRecordShown(session.host);
  const size_t caller_mark = session.Size(kCaller);

  for (const std::string& key : {kF3, kF3, kF3, kShiftF3}) session.Key(key);
  // Record 1, the handle, the status text, level 255, 120 minutes a day and
  // now 122 left.
  ASSERT_TRUE(session.Expect(kConsole, kStatusStart + "   1\xB3Sysop" + std::string(19, ' ') +
                                           "\xB3"
                                           "Demo account\xB3"
                                           "255\xB3 120\xB3 122\xB3"));
  // Each key redraws the status line: 260, 265, then 260 again.
  for (const std::string& key : {kF4, kF4, kShiftF4}) session.Key(key);
  for (const char* level : {"260", "265", "260"}) {
    ASSERT_TRUE(session.Expect(kConsole, std::string("\xB3") + level + "\xB3 120\xB3 122\xB3"));
  }
  session.Drain();
  EXPECT_EQ(session.Since(kCaller, caller_mark), "");  // nothing of it reaches the caller

  // The host kit reads the record back: only the level differs.
  std::string expected = record_before;
  const size_t level = expected.find("SecurityLevel = 255");
  ASSERT_NE(level, std::string::npos) << record_before;
  expected.replace(level, 19, "SecurityLevel = 260");
  EXPECT_EQ(UserRecordShown(session.host), expected);

  session.Send("\x14");
  ASSERT_TRUE(session.Expect(kCaller, "Time On: 0\r\nTime Remaining: 122\r\n"));
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  session.Drain();
  const size_t before_f9 = session.Size(kCaller);
  session.Key(kF9);
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  EXPECT_EQ(WithoutEscapes(session.Since(kCaller, before_f9)), "\r\n" + kPrompt);
  session.Command("exit");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

// --- The three hang-ups ------------------------------------------------

TEST(Operator, EachHangUpEndsTheSessionAsALostCarrier) {
  // The noise comes from the generator seeded by the node number: node 4's
  // holds a byte 255, which a telnet line must double.
  struct Case {
    const char* name;
    std::string key;
    LineKind line;
    int node;
  } cases[] = {
      {"F10", kF10, LineKind::kRaw, 1},
      {"Shift-F10 raw", kShiftF10, LineKind::kRaw, 1},
      {"Shift-F10 telnet", kShiftF10, LineKind::kTelnet, 4},
      {"Ctrl-F10", kCtrlF10, LineKind::kRaw, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSetup options = RemoteNode();
    options.line = c.line;
    options.node = c.node;
    E2eSession session(options);
    session.LogIn();
    session.Drain();
    const size_t mark = session.Size(kCaller);
    session.Key(c.key);
    EXPECT_EQ(session.run->WaitExit(milliseconds(10000)), 0);
    const std::string after = session.Since(kCaller, mark);
    const std::string channel = "CH " + std::to_string(c.node) + " ";
    EXPECT_EQ(Count(session.HostLog(), channel + "Carrier Lost!\r\n"), 1u);
    EXPECT_EQ(Count(session.HostLog(), channel + "!!!!!CARRIER LOST!!!!!\r\n"), 1u);
    EXPECT_THAT(after, Not(HasSubstr("Returning you to")));  // the caller is gone by then
    if (c.key == kF10) {
      EXPECT_EQ(after, "");
    }
    if (c.key == kCtrlF10) {
      EXPECT_THAT(WithoutEscapes(after),
                  HasSubstr("  *** A thunderstorm is passing over the system. ***"));
      EXPECT_THAT(after, HasSubstr("Please call back when the weather has cleared."));
    }
    if (c.key == kShiftF10) {
      const std::string noise = c.line == LineKind::kTelnet ? TelnetData(after) : after;
      EXPECT_GE(noise.size(), 140u);
      EXPECT_LE(noise.size(), 200u);
      if (c.line == LineKind::kTelnet) {
        // Every 255 of the noise went out doubled.
        EXPECT_GE(Count(noise, "\xFF"), 1u);
        EXPECT_EQ(Count(after, "\xFF"), 2 * Count(noise, "\xFF"));
      }
    }
  }
}

// --- The operator's shell --------------------------------------------

TEST(Operator, F5RunsTheShellOnTheConsoleWhileTheCallerHolds) {
  E2eSession probe(RemoteNode());  // for its folders
  const std::string report = probe.host.home_dir() + "/shell-report";
  const std::string shell = probe.host.home_dir() + "/report-shell";
  {
    std::ofstream out(shell);
    out << "#!/bin/sh\n"
        << "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
        << "{ [ -t 0 ] && [ -t 2 ] && [ \"$in\" = \"$out\" ] && echo terminal;"
        << "  [ -e /proc/$$/fd/3 ] && echo line-open; env; } > '" << report << "'\n";
  }
  ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
  probe.run.reset();

  SessionSetup options = RemoteNode();
  options.shell = shell;
  E2eSession session(options);
  session.LogIn();
  session.Drain();
  const size_t mark = session.Size(kCaller);
  session.Key(kF5);
  ASSERT_TRUE(session.Expect(kCaller, "<Hold>" + Erased(6)));
  session.Drain();
  EXPECT_EQ(session.Since(kCaller, mark), "<Hold>" + Erased(6));

  std::ifstream in(report);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(seen, HasSubstr("terminal\n"));
  EXPECT_THAT(seen, Not(HasSubstr("line-open")));
  EXPECT_THAT(seen, HasSubstr("KORVASH_DRIVES="));  // the session's environment
  EXPECT_THAT(seen, Not(HasSubstr(session.host.password())));

  // The console is the program's again: keys are read raw, not echoed.
  const size_t console_mark = session.Size(kConsole);
  session.Key(kF9);
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  ASSERT_TRUE(session.Expect(kConsole, kPrompt));
  EXPECT_THAT(session.Since(kConsole, console_mark), Not(HasSubstr("[20~")));
  session.Command("exit");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Operator, TheOperatorWorksInARealShellAndComesBack) {
  // The shell's prompt tells when it reads the keyboard (bash takes its
  // prompt from the system's bashrc, but runs PROMPT_COMMAND before it).
  struct {
    const char* shell;
    const char* ready;
  } cases[] = {{"/bin/sh", "operator-shell> "}, {"/bin/bash", "operator-shell-ready"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    if (::access(c.shell, X_OK) != 0) continue;
    SessionSetup options = RemoteNode();
    options.shell = c.shell;
    options.env["PS1"] = "operator-shell> ";
    options.env["PROMPT_COMMAND"] = "echo operator-shell-ready";
    E2eSession session(options);
    session.LogIn();
    session.Key(kF5);
    ASSERT_TRUE(session.Expect(kCaller, "<Hold>"));
    ASSERT_TRUE(session.Expect(kConsole, c.ready));
    // The shell reads the keyboard in the terminal's own modes (its echo).
    session.Key("echo $((6 * 7))\r");
    ASSERT_TRUE(session.Expect(kConsole, "echo $((6 * 7))"));
    ASSERT_TRUE(session.Expect(kConsole, "42"));
    session.Key("exit\r");
    ASSERT_TRUE(session.Expect(kCaller, Erased(6)));
    // The program has the keyboard again.
    session.Key(kF9);
    ASSERT_TRUE(session.Expect(kCaller, kPrompt));
    session.Command("exit");
    EXPECT_EQ(session.run->WaitExit(), 0);
  }
}

// --- The chats ---------------------------------------------------------

TEST(Operator, ALineChatGivesItsMinutesBack) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Send("\x14");
  ASSERT_TRUE(session.Expect(kCaller, "Time On: 0\r\nTime Remaining: 120\r\n"));
  session.Key(kF1);
  ASSERT_TRUE(session.Expect(kCaller, "\r\nEntering Chat Mode With Reed Calloway\r\n \r\n"));
  session.Send("hello there\r");
  ASSERT_TRUE(session.Expect(kConsole, "hello there"));
  session.Key("hi back\r");
  ASSERT_TRUE(session.Expect(kCaller, "hi back"));
  session.Drain();
  // Twelve minutes of chat.
  session.host.AdvanceClock(12 * 60);
  session.Send(" ");
  session.Send("\b");
  session.Drain();
  session.Key(kF1);
  ASSERT_TRUE(session.Expect(kCaller, "\r\nChat Mode Terminated.\r\n"));
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  session.Send("\x14");
  ASSERT_TRUE(session.Expect(kCaller, "Time On: 12\r\nTime Remaining: 120\r\n"));
  session.Command("exit");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Operator, TheSplitScreenChatScrollsAndWrapsEachWindow) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(line == LineKind::kRaw ? "raw" : "telnet");
    SessionSetup options = RemoteNode();
    options.line = line;
    E2eSession session(options);
    // A telnet client ends its Enter with CR LF.
    const std::string enter = line == LineKind::kRaw ? "\r" : "\r\n";
    session.LogIn();
    session.Key(kShiftF1);
    const std::string rule(80, '\xC4');
    ASSERT_TRUE(session.Expect(kCaller, At(23, 1) + rule));
    ASSERT_TRUE(session.Expect(kCaller, At(1, 32) + " Reed Calloway "));
    ASSERT_TRUE(session.Expect(kCaller, At(23, 36) + " Sysop "));

    // The tenth Enter on the caller's side: lines 7 to 10 go to the top.
    for (int n = 1; n <= 10; ++n) session.Send(std::to_string(n) + enter);
    std::string redraw;
    for (int r = 1; r <= 10; ++r) {
      redraw += At(12 + r, 1) + "\x1b[K";
      if (r <= 4) redraw += std::to_string(6 + r);
    }
    ASSERT_TRUE(session.Expect(kCaller, redraw + At(17, 1)));

    // The operator's 79-character line with its last blank at 50.
    const std::string tail(29, 'b');
    session.Key(std::string(49, 'a') + " " + tail);
    ASSERT_TRUE(session.Expect(kCaller, Erased(29) + "\r\n" + At(3, 1) + tail));
    ASSERT_TRUE(session.Expect(kConsole, Erased(29) + "\r\n" + At(3, 1) + tail));

    session.Key(kEscape);  // a lone Escape ends it
    ASSERT_TRUE(session.Expect(kCaller, "\x1b[2JChat Mode Terminated.\r\n\r\n"));
    ASSERT_TRUE(session.Expect(kCaller, kPrompt));
    session.Send("exit" + enter);
    EXPECT_EQ(session.run->WaitExit(), 0);
  }
}

// --- REBOOT -----------------------------------------------------------

const std::string kQuestion = "Are you ABSOLUTELY SURE you want reboot the system ???? (y/n) ";

TEST(Operator, RebootDeclinedOrAbortedGoesBackToTheHeader) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Drain();
  const std::string log_before = session.ShellLog();

  session.Command("reboot");
  // A colour caller gets the question in a box.
  const std::string edge(kQuestion.size() + 2, '\xC4');
  ASSERT_TRUE(session.Expect(kCaller, "\xC2\xC4\xBF"));
  session.Send("xn");
  ASSERT_TRUE(session.Expect(kCaller, "N"));
  ASSERT_TRUE(session.Expect(kCaller, "Korvash Version 2.13"));  // the header
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  const std::string shown = WithoutEscapes(session.run->transcript(kCaller));
  EXPECT_THAT(shown, HasSubstr("\xDA" + edge + "\xC2\xC4\xBF\r\n\xB3 " + kQuestion +
                               " \xB3 \xB3\r\n\xC0" + edge + "\xC1\xC4\xD9"));
  EXPECT_THAT(shown, Not(HasSubstr("xN")));

  session.Command("reboot");
  session.Send("y");
  ASSERT_TRUE(session.Expect(kCaller, "] to abort within 10 seconds."));
  ASSERT_TRUE(session.Expect(kCaller, "]\x1b[11D"));
  EXPECT_THAT(
      WithoutEscapes(session.run->transcript(kCaller)),
      HasSubstr("Press [A] to abort within 10 seconds.\r\n\r\n[" + std::string(10, '\xB2') + "]"));
  const size_t bar = session.run->transcript(kCaller).rfind("\x1b[11D");
  for (int cell = 1; cell <= 5; ++cell) ASSERT_TRUE(session.Expect(kCaller, "\xB1"));
  session.Send("a");
  ASSERT_TRUE(session.Expect(kCaller, "Korvash Version 2.13"));
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  EXPECT_EQ(Count(session.Since(kCaller, bar), "\xB1"), 5u);
  EXPECT_FALSE(session.host.rebooted());
  EXPECT_EQ(session.ShellLog(), log_before);  // no trace in the logs

  session.Command("exit");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Operator, RebootConfirmedRunsTheRestartAndEndsAtOnce) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Command("reboot");
  session.Send("Y");
  ASSERT_TRUE(session.Expect(kCaller, "]\x1b[11D"));
  EXPECT_EQ(session.run->WaitExit(milliseconds(15000)), 0);
  EXPECT_TRUE(session.host.rebooted());
  EXPECT_EQ(Count(session.run->transcript(kCaller), "\xB1"), 10u);
  EXPECT_THAT(session.run->transcript(kCaller), Not(HasSubstr("Returning you to")));
  EXPECT_THAT(session.run->transcript(kConsole), Not(HasSubstr("Returning you to")));
  EXPECT_EQ(Count(session.HostLog(), "Carrier Lost"), 0u);
}

TEST(Operator, RebootAsksPlainCallersWithoutTheBox) {
  for (const char* mode : {"GraphicsMode=0", "GraphicsMode=1"}) {
    SCOPED_TRACE(mode);
    SessionSetup options = RemoteNode();
    options.caller = {mode};
    E2eSession session(options);
    session.LogIn();
    session.Command("reboot");
    ASSERT_TRUE(session.Expect(kCaller, "(y/n) "));
    session.Send("y");
    ASSERT_TRUE(session.Expect(kCaller, "] to abort within 10 seconds."));
    ASSERT_TRUE(session.Expect(kCaller, "\xB1"));
    session.Send("a");
    ASSERT_TRUE(session.Expect(kCaller, kPrompt));
    const std::string& caller = session.run->transcript(kCaller);
    EXPECT_THAT(caller, Not(HasSubstr("\xC2\xC4\xBF")));  // no box
    EXPECT_THAT(WithoutEscapes(caller),
                HasSubstr(kQuestion + "Y\r\n\r\nPress [A] to abort within 10 seconds.\r\n\r\n"));
    // Mode 1 draws the bar; mode 0 has none.
    EXPECT_EQ(caller.find(std::string(10, '\xB2')) != std::string::npos,
              std::string(mode) == "GraphicsMode=1");
    session.Command("exit");
    EXPECT_EQ(session.run->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace korvash::testing
