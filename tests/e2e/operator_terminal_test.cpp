// What the operator meets at the local terminal: the screen the program
// leaves behind on every way out, messages on standard error, the wait for
// a caller, a telnet client that changes its mode, and the memory figures of
// a host without a machine file.  The console's charset is cp437, so that
// the transcripts hold the bytes the program wrote.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// Bytes by their values (telnet commands hold NUL).
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

constexpr int kIac = 0xFF, kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE;
constexpr int kBinary = 0, kEcho = 1, kSga = 3, kLinemode = 34;

RunOptions NodeOne(LineKind line) {
  RunOptions options;
  options.args = {"1"};
  options.charset = "cp437";
  options.line = line;
  return options;
}

// The screen as the operator's shell finds it: default attributes at the
// end (with a line end of its own when the session's text did not end in
// one), and after the last line end nothing but escape sequences.
::testing::AssertionResult LeftClean(const std::string& screen) {
  if (!screen.ends_with(kConsoleEnd) && !screen.ends_with(kConsoleEnd + "\r\n")) {
    const size_t shown = std::min<size_t>(screen.size(), 60);
    return ::testing::AssertionFailure()
           << "the console ends in: " << EscapeBytes(screen.substr(screen.size() - shown));
  }
  const size_t line_end = screen.rfind('\n');
  const std::string last_line =
      line_end == std::string::npos ? screen : screen.substr(line_end + 1);
  if (!WithoutEscapes(last_line).empty()) {
    return ::testing::AssertionFailure() << "the cursor is left after: " << EscapeBytes(last_line);
  }
  return ::testing::AssertionSuccess();
}

TEST(OperatorTerminal, EveryWayOutLeavesDefaultAttributesAndAFreshLine) {
  struct Case {
    const char* name;
    LineKind line;
    std::function<void(HostFixture&, ProgramRun&)> end;
    std::optional<std::string> reboot_command = std::nullopt;
  } cases[] = {
      {"exit", LineKind::kRaw, [](HostFixture&, ProgramRun& run) { run.Send(kCaller, "exit\r"); }},
      {"hang-up at the password", LineKind::kRaw,
       [](HostFixture&, ProgramRun& run) {
         ASSERT_TRUE(run.Expect(kCaller, kPasswordPrompt));
         run.Send(kCaller, "par");
         ASSERT_TRUE(run.Expect(kConsole, "XXX"));
         run.HangUpCaller();
       }},
      {"hang-up at the prompt", LineKind::kRaw,
       [](HostFixture&, ProgramRun& run) { run.HangUpCaller(); }},
      {"hang-up at a pause", LineKind::kRaw,
       [](HostFixture&, ProgramRun& run) {
         run.Send(kCaller, "type c:\\files\\long.txt\r");
         ASSERT_TRUE(run.Expect(kConsole, kPause));
         run.HangUpCaller();
       }},
      {"time expired", LineKind::kRaw,
       [](HostFixture& host, ProgramRun& run) {
         host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 12, 1, 0));
         ASSERT_TRUE(run.Expect(kConsole, "Time Expired."));
       }},
      {"SIGTERM", LineKind::kRaw,
       [](HostFixture&, ProgramRun& run) { ::kill(run.pid(), SIGTERM); }},
      {"SIGHUP", LineKind::kRaw, [](HostFixture&, ProgramRun& run) { ::kill(run.pid(), SIGHUP); }},
      {"a node without its line", LineKind::kUnset, [](HostFixture&, ProgramRun&) {}},
      // The restart's command writes in its own colours and leaves the
      // cursor after its text.
      {"REBOOT through KORVASH_REBOOT", LineKind::kRaw,
       [](HostFixture&, ProgramRun& run) {
         run.Send(kCaller, "reboot\r");
         ASSERT_TRUE(run.Expect(kCaller, "(y/n) "));
         run.Send(kCaller, "y");
       },
       "printf '\\033[1;31mrestarting'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture host(RemoteHost());
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    {
      std::ofstream out(host.host_dir() + "/FILES/LONG.TXT", std::ios::binary);
      for (int n = 1; n <= 50; ++n) out << "line " << n << "\r\n";
    }
    RunOptions options = NodeOne(c.line);
    options.reboot_command = c.reboot_command;
    ProgramRun run(host, options);
    if (c.line != LineKind::kUnset && std::string(c.name) != "hang-up at the password") {
      ASSERT_TRUE(run.LogIn(kCaller, host.password()));
    }
    c.end(host, run);
    ASSERT_EQ(run.WaitExit(milliseconds(25000)), 0);
    EXPECT_TRUE(LeftClean(run.transcript(kConsole)));
    if (c.reboot_command) {
      // Before the command: the program's attributes reset, a fresh line.
      const std::string& screen = run.transcript(kConsole);
      const size_t command = screen.find("\x1b[1;31mrestarting");
      ASSERT_NE(command, std::string::npos);
      EXPECT_TRUE(screen.substr(0, command).ends_with(kConsoleEnd + "\r\n"))
          << EscapeBytes(screen.substr(command > 40 ? command - 40 : 0, 40));
    }
    // The caller's bytes are the session's own: no home moves.
    EXPECT_EQ(run.transcript(kCaller).find("\x1b[H"), std::string::npos);
  }
}

// Node 1 waiting for a telnet caller on a free port, started by /bin/sh so
// that the test sees what is left on the terminal after the program.
RunOptions WaitingNode(const std::string& after_program) {
  RunOptions options = NodeOne(LineKind::kUnset);
  options.env["KORVASH_LINE"] = "telnet-listen:127.0.0.1:0";
  options.program = {"/bin/sh", "-c", std::string(KORVASH_BINARY) + " 1" + after_program};
  return options;
}

TEST(OperatorTerminal, CtrlCOrEscapeAtTheConsoleEndsTheWaitForACaller) {
  const std::string ended =
      "the caller's line: no caller came: the wait was ended at the console; node 1 has no line.";
  for (const char* key : {"\x03", "\x1b"}) {
    SCOPED_TRACE(EscapeBytes(key));
    HostFixture host(RemoteHost());
    // What is still unread on the terminal once the program has ended.
    ProgramRun run(
        host, WaitingNode("; stty -icanon min 0 time 3; printf '[left:%s]' \"$(head -c 16)\""));
    ASSERT_TRUE(run.Expect(kConsole, "korvash: listening on 127.0.0.1:"));
    ASSERT_TRUE(run.Expect(kConsole, "\r\n"));
    run.Send(kConsole, "q\r");
    run.Send(kConsole, key);
    ASSERT_TRUE(run.Expect(kConsole, ended + "\r\n"));
    ASSERT_TRUE(run.Expect(kConsole, "[left:]"));
    EXPECT_EQ(run.WaitExit(), 0);
    const std::string& screen = run.transcript(kConsole);
    // Each message once, at the start of a line of its own.
    EXPECT_EQ(Count(screen, "listening on"), 1u) << EscapeBytes(screen);
    EXPECT_EQ(Count(screen, "no caller came"), 1u) << EscapeBytes(screen);
    const size_t listening = screen.find("korvash: listening on");
    EXPECT_TRUE(listening == 0 || screen[listening - 1] == '\n') << EscapeBytes(screen);
    EXPECT_THAT(screen, HasSubstr("\n" + ended));
  }
}

TEST(OperatorTerminal, SigtermDuringTheWaitIsToldOnceOnALineOfItsOwn) {
  HostFixture host(RemoteHost());
  RunOptions options = NodeOne(LineKind::kUnset);
  options.env["KORVASH_LINE"] = "telnet-listen:127.0.0.1:0";
  ProgramRun run(host, options);
  ASSERT_TRUE(run.Expect(kConsole, "korvash: listening on 127.0.0.1:"));
  ASSERT_TRUE(run.Expect(kConsole, "\r\n"));
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string& screen = run.transcript(kConsole);
  EXPECT_EQ(Count(screen, "no caller came"), 1u) << EscapeBytes(screen);
  EXPECT_THAT(screen, HasSubstr("\r\nthe caller's line: no caller came: the wait was ended by a "
                                "signal; node 1 has no line.\r\n"));
  EXPECT_TRUE(LeftClean(screen));
}

TEST(OperatorTerminal, StandardErrorElsewhereGetsEveryMessageMarked) {
  HostFixture host(RemoteHost());
  const std::string log = host.home_dir() + "/stderr.txt";
  ProgramRun run(host, WaitingNode(" 2>" + log));
  auto logged = [&log] {
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The wait has begun once the port is told.
  for (int tries = 0; logged().find("listening on") == std::string::npos; ++tries) {
    ASSERT_LT(tries, 100);
    (void)run.Expect(kConsole, "\x01 nothing sends this", milliseconds(50));
  }
  run.Send(kConsole, "\x03");
  ASSERT_TRUE(run.Expect(kConsole, "no caller came: the wait was ended at the console"));
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string text = logged();
  EXPECT_TRUE(
      std::regex_match(text, std::regex("korvash: listening on 127\\.0\\.0\\.1:[1-9][0-9]*\n"
                                        "korvash: the caller's line: no caller came: the wait "
                                        "was ended at the console; node 1 has no line\\.\n")))
      << EscapeBytes(text);
  EXPECT_THAT(run.transcript(kConsole), Not(HasSubstr("korvash: ")));
}

TEST(OperatorTerminal, ATelnetClientGoingOverToLineModeKeepsARemoteEchoAndRunsCommands) {
  HostFixture host(RemoteHost());
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  ProgramRun run(host, NodeOne(LineKind::kTelnet));
  // The server's offers (WILL ECHO, WILL SGA, binary both ways), which the
  // client takes.
  ASSERT_TRUE(run.Expect(kCaller, Bytes({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kWill,
                                         kBinary, kIac, kDo, kBinary})));
  run.Send(kCaller,
           Bytes({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kDo, kBinary, kIac, kWill, kBinary}));
  ASSERT_TRUE(run.LogIn(kCaller, host.password()));

  // inetutils telnet's "mode line": DONT SGA, WILL LINEMODE, DONT ECHO.
  run.Send(kCaller, "\xff\xfe\x03\xff\xfb\x22\xff\xfe\x01");
  // Answered, LINEMODE refused, and echo and SGA offered again.
  ASSERT_TRUE(run.Expect(kCaller, Bytes({kIac, kWont, kSga, kIac, kWill, kSga, kIac, kDont,
                                         kLinemode, kIac, kWont, kEcho, kIac, kWill, kEcho})));
  run.Send(kCaller, Bytes({kIac, kDo, kSga, kIac, kDo, kEcho}));
  // Lines end in a bare LF now.
  run.Send(kCaller, "mem\n");
  ASSERT_TRUE(run.Expect(kCaller, "mem"));
  ASSERT_TRUE(run.Expect(kCaller, "Conventional Memory Total"));
  ASSERT_TRUE(run.Expect(kCaller, kPrompt));
  // A LF right after a CR is part of that Enter, not an empty second line.
  run.Send(kCaller, "exit\r\n");
  ASSERT_TRUE(run.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string& caller = run.transcript(kCaller);
  EXPECT_EQ(Count(caller, "Bad Command"), 0u);
  // Echoed once, by the server.
  const size_t report = caller.find("Conventional Memory Total");
  const size_t typed = caller.rfind(kPrompt, report);
  ASSERT_NE(typed, std::string::npos);
  EXPECT_EQ(Count(caller.substr(typed, report - typed), "mem"), 1u);
}

TEST(OperatorTerminal, MemoryFiguresOfAHostWithoutAMachineFileAgreeWithThePc) {
  HostFixture host(RemoteHost());
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  host.SetRecord("DATA/userfile.dat", 1, {"GraphicsMode=3"});  // with the status line
  ProgramRun run(host, NodeOne(LineKind::kRaw));
  ASSERT_TRUE(run.Expect(kCaller, kPasswordPrompt));
  run.Send(kCaller, host.password() + "\r");
  ASSERT_TRUE(run.Expect(kConsole, "bytes available"));
  ASSERT_TRUE(run.Expect(kCaller, kPrompt));
  run.Send(kCaller, "mem\r");
  ASSERT_TRUE(run.Expect(kConsole, "Conventional Memory Total"));
  ASSERT_TRUE(run.Expect(kConsole, " Kbytes\r\n"));
  ASSERT_TRUE(run.Expect(kConsole, kPrompt));
  run.Send(kCaller, "exit\r");
  EXPECT_EQ(run.WaitExit(), 0);

  const std::string screen = WithoutEscapes(run.transcript(kConsole));
  std::smatch header;
  ASSERT_TRUE(
      std::regex_search(screen, header, std::regex("Memory Status : ([0-9]+) bytes available")))
      << EscapeBytes(screen);
  const long free_bytes = std::stol(header[1]);
  EXPECT_GT(free_bytes, 0);
  EXPECT_LE(free_bytes, 640 * 1024);
  std::smatch mem;
  ASSERT_TRUE(std::regex_search(
      screen, mem, std::regex("Conventional Memory Total :  640 Kbytes        ([0-9]+) Kbytes")))
      << EscapeBytes(screen);
  EXPECT_EQ(std::stol(mem[1]), (free_bytes + 512) / 1024);
  // The status line: the same free memory, the texts' segment, and a stack
  // figure in its four columns.
  std::smatch status;
  ASSERT_TRUE(std::regex_search(screen, status,
                                std::regex("\xB3 *([0-9]+)k\xB3 *([0-9]+)k\xB3([ 0-9]{4})")))
      << EscapeBytes(screen);
  EXPECT_EQ(std::stol(status[1]), (free_bytes + 512) / 1024);
  EXPECT_EQ(std::stol(status[2]), 64);
  EXPECT_GT(std::stol(status[3]), 0);
  EXPECT_THAT(screen, Not(HasSubstr("%")));
}

}  // namespace
}  // namespace korvash::testing
