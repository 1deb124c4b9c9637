// A remote session of the real program: the demo host's sysop on node 1 at
// 28800 bps, the caller on the socket pair of the harness (raw or telnet),
// through each of the three port drivers.  The console's charset is cp437,
// so that both transcripts hold the bytes the program wrote.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

constexpr int kListingLines = 100000;

std::string ListingLine(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "line %06d", n);
  return text;
}

// The console's transcript without the operator's status lines.
std::string WithoutStatusLines(std::string text) {
  size_t at;
  while ((at = text.find(kStatusStart)) != std::string::npos) {
    size_t end = text.find(kStatusEnd, at);
    if (end == std::string::npos) break;
    text.erase(at, end + kStatusEnd.size() - at);
  }
  return text;
}

// The caller's transcript without the host's raw colour codes (mode 3).
std::string WithoutRawCodes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x03' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The program has ended (status 0) by the carrier-loss path: each line
// written once.
void ExpectCarrierLossLogged(E2eSession& session) {
  EXPECT_EQ(session.run->WaitExit(milliseconds(10000)), 0);
  const std::string host_log = session.HostLog();
  EXPECT_EQ(Count(host_log, "CH 1 Carrier Lost!\r\n"), 1u) << host_log;
  EXPECT_EQ(Count(host_log, "CH 1 !!!!!CARRIER LOST!!!!!\r\n"), 1u) << host_log;
  EXPECT_EQ(Count(session.ShellLog(), "!!!!!CARRIER LOST!!!!!\r\n"), 1u) << session.ShellLog();
}

// A caller with the page length `page_length` (a userfile field), and a
// text file of kListingLines numbered lines in the host's FILES folder.
SessionSetup ListingCaller(const char* page_length = "PageLength=0") {
  SessionSetup options = RemoteNode();
  options.caller = {page_length};
  options.prepare = [](HostFixture& host) {
    std::ofstream out(host.host_dir() + "/FILES/LONG.TXT", std::ios::binary);
    for (int n = 1; n <= kListingLines; ++n) out << ListingLine(n) << "\r\n";
  };
  return options;
}

// Logs in and starts TYPE of the long listing.
void TypeListing(E2eSession& session) {
  session.LogIn();
  session.Command("type c:\\files\\long.txt");
}

// Types the long listing and stops it with `key` once line 100 has come:
// the listing ends before its last line, the last line shown is whole and
// the pause prompt follows it; then the caller leaves.
void StopListingAtALine(E2eSession& session, const std::string& key) {
  TypeListing(session);
  ASSERT_TRUE(session.Expect(kCaller, ListingLine(100) + "\r\n"));
  session.Send(key);
  ASSERT_TRUE(session.Expect(kCaller, kPause, milliseconds(20000)));
  const std::string& caller = session.run->transcript(kCaller);
  EXPECT_THAT(caller, ::testing::Not(HasSubstr(ListingLine(kListingLines))));
  const size_t pause = caller.rfind(kPause);
  const size_t last = caller.rfind("line ", pause);
  EXPECT_EQ(caller.substr(last + 11, 2), "\r\n") << EscapeBytes(caller.substr(last, 40));
  session.Send("x");
  ASSERT_TRUE(session.Expect(kCaller, kPrompt));
  session.Command("exit");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

// --- The session through every driver ---------------------------------

TEST(Remote, EveryDriverCarriesTheSessionByteForByte) {
  struct Case {
    const char* name;
    const char* port_driver;
    const char* comm_port;
  } cases[] = {
      {"internal UART", "PortDriver=0", "CommPort=1"},
      {"FOSSIL", "PortDriver=1", "CommPort=1"},
      {"extended INT 14h", "PortDriver=2", "CommPort=1"},
      {"port 9 with the FOSSIL asked for", "PortDriver=1", "CommPort=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSetup options = RemoteNode();
    options.config = {c.port_driver};
    options.channel = {c.comm_port};
    E2eSession session(options);
    session.LogIn();
    session.Command("nonsense");
    ASSERT_TRUE(session.Expect(kCaller, "Bad Command or Filename:"));
    ASSERT_TRUE(session.Expect(kCaller, kPrompt));
    session.Command("exit");
    ASSERT_TRUE(session.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
    EXPECT_EQ(session.run->WaitExit(), 0);
    const std::string& caller = session.run->transcript(kCaller);
    // Mode 2 has no status line: the console shows exactly what the caller
    // saw, with its own home move after each clear and its end for the
    // operator's shell; the caller's bytes have neither.
    EXPECT_EQ(EscapeBytes(session.run->transcript(kConsole)),
              EscapeBytes(AsOnConsole(caller) + kConsoleEnd));
    EXPECT_THAT(caller, HasSubstr("\x1b[2J"));
    EXPECT_EQ(caller.find("\x1b[H"), std::string::npos);
    EXPECT_EQ(caller.find(kConsoleEnd, caller.size() - kConsoleEnd.size()), std::string::npos);
    EXPECT_THAT(caller, HasSubstr("Reed Calloway"));
    EXPECT_EQ(Count(session.HostLog(), "Carrier Lost!"), 0u);
  }
}

TEST(Remote, Mode3SendsRawCodesToTheCallerAndPlainTextToTheConsole) {
  SessionSetup options = RemoteNode();
  options.line = LineKind::kTelnet;
  options.caller = {"GraphicsMode=3"};
  E2eSession session(options);
  // The client never answers the server's options: the session goes on.
  ASSERT_TRUE(session.Expect(kCaller, kPasswordPrompt));
  session.Send(session.host.password() + "\r");
  // The prompt in the host's code U (30), then the line typed with byte 255,
  // which the telnet client doubles and the server doubles back.
  ASSERT_TRUE(session.Expect(kCaller, std::string("\x03\x1E") + kPrompt));
  ASSERT_TRUE(session.Expect(kConsole, kPrompt));
  session.Send("x\xFF\xFFy\r");
  ASSERT_TRUE(session.Expect(kCaller, "x\xFF\xFFy"));
  ASSERT_TRUE(session.Expect(kConsole, "x\xFFy"));
  ASSERT_TRUE(session.Expect(kCaller, "Bad Command or Filename:"));
  session.Command("exit");
  ASSERT_TRUE(session.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);

  const std::string console = session.run->transcript(kConsole);
  EXPECT_EQ(console.find('\x03'), std::string::npos);
  EXPECT_THAT(console, HasSubstr(kStatusStart + "   1\xB3Sysop"));  // the operator's status line
  const std::string caller = TelnetData(session.run->transcript(kCaller));
  EXPECT_EQ(caller.find(kStatusStart), std::string::npos);
  EXPECT_EQ(EscapeBytes(WithoutStatusLines(console)),
            EscapeBytes(AsOnConsole(WithoutRawCodes(caller)) + kConsoleEnd));
}

TEST(Remote, ATtyLineOnAPseudoTerminal) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // the program opens it by its name
  SessionSetup options = RemoteNode();
  options.line = LineKind::kUnset;
  options.env["KORVASH_LINE"] = std::string("tty:") + name;
  E2eSession session(options);

  std::string seen;
  auto expect_line = [&](const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (seen.find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The console is read meanwhile, so that the program never waits on it.
      (void)session.run->Expect(kConsole, "\x01\x02 nothing sends this", milliseconds(5));
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<size_t>(n));
      }
    }
    seen.erase(0, seen.find(what) + what.size());
    return true;
  };
  auto type = [&](const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  };
  ASSERT_TRUE(expect_line(kPasswordPrompt));
  type(session.host.password() + "\r");
  ASSERT_TRUE(expect_line(kPrompt));
  type("exit\r");
  ASSERT_TRUE(expect_line("Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
  ::close(master);
}

// --- The caller hangs up ---------------------------------------------

TEST(Remote, HangingUpAtThePasswordPrompt) {
  E2eSession session(RemoteNode());
  ASSERT_TRUE(session.Expect(kCaller, kPasswordPrompt));
  session.Send("par");
  session.run->HangUpCaller();
  ExpectCarrierLossLogged(session);
  EXPECT_EQ(Count(session.HostLog(), "invalid password"), 0u);
}

TEST(Remote, HangingUpInTheMiddleOfAnEscapeSequence) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Send("di\x1b[");  // a cursor key cut short
  ASSERT_TRUE(session.Expect(kCaller, "di"));
  session.run->HangUpCaller();
  ExpectCarrierLossLogged(session);
}

TEST(Remote, HangingUpDuringAListingAndDuringAPause) {
  struct Case {
    const char* name;
    const char* page_length;
    std::string hang_up_after;
  } cases[] = {
      {"listing", "PageLength=0", ListingLine(2000)},
      {"pause", "PageLength=24", kPause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2eSession session(ListingCaller(c.page_length));
    TypeListing(session);
    ASSERT_TRUE(session.Expect(kCaller, c.hang_up_after, milliseconds(20000)));
    session.run->HangUpCaller();
    ExpectCarrierLossLogged(session);
    EXPECT_THAT(session.run->transcript(kConsole),
                ::testing::Not(HasSubstr(ListingLine(kListingLines))));
  }
}

// --- Stop and pause keys during a listing ------------------------------

TEST(Remote, CtrlCOrSpaceStopsAListingAtTheEndOfALine) {
  for (const std::string& key : {std::string(" "), kCtrlC}) {
    SCOPED_TRACE(EscapeBytes(key));
    E2eSession session(ListingCaller());
    StopListingAtALine(session, key);
  }
}

// What the drivers send leaves in runs: through each of them a listing
// still reaches the caller whole and in order before the pause that ends
// it, a stop key still ends it at the end of a line, and a caller who hangs
// up in the middle of it is still seen at once and logged once.
TEST(Remote, ThroughEveryDriverAListingArrivesWholeStopsAtALineAndSeesAHangUp) {
  std::string whole;
  for (int n = 1; n <= kListingLines; ++n) whole += ListingLine(n) + "\r\n";
  for (const char* port_driver : {"PortDriver=0", "PortDriver=1", "PortDriver=2"}) {
    SCOPED_TRACE(port_driver);
    {
      SessionSetup options = ListingCaller();
      options.config = {port_driver};
      E2eSession session(options);
      TypeListing(session);
      ASSERT_TRUE(session.Expect(kCaller, kPause, milliseconds(30000)));
      const std::string& caller = session.run->transcript(kCaller);
      const size_t at = caller.find(whole);
      ASSERT_NE(at, std::string::npos);
      // The pause prompt (in the plain colour) comes right after the last line.
      const std::string pause = "\x1b[0m" + std::string(kPause);
      EXPECT_EQ(caller.substr(at + whole.size(), pause.size()), pause);
      session.Send("x");
      ASSERT_TRUE(session.Expect(kCaller, kPrompt));
      session.Command("exit");
      ASSERT_TRUE(session.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
      EXPECT_EQ(session.run->WaitExit(), 0);
    }
    {
      SessionSetup options = ListingCaller();
      options.config = {port_driver};
      E2eSession session(options);
      StopListingAtALine(session, kCtrlC);
    }
    {
      SessionSetup options = ListingCaller();
      options.config = {port_driver};
      E2eSession session(options);
      TypeListing(session);
      ASSERT_TRUE(session.Expect(kCaller, ListingLine(1000) + "\r\n", milliseconds(20000)));
      session.run->HangUpCaller();
      ExpectCarrierLossLogged(session);
      EXPECT_THAT(session.run->transcript(kConsole),
                  ::testing::Not(HasSubstr(ListingLine(kListingLines))));
    }
  }
}

TEST(Remote, CtrlSOrPPausesAListingUntilTheNextKey) {
  for (const std::string& key : {std::string("p"), kCtrlS}) {
    SCOPED_TRACE(EscapeBytes(key));
    E2eSession session(ListingCaller());
    TypeListing(session);
    ASSERT_TRUE(session.Expect(kCaller, ListingLine(100) + "\r\n"));
    session.Send(key);
    session.Drain();
    const size_t held = session.run->transcript(kCaller).size();
    session.Drain(milliseconds(700));
    EXPECT_EQ(session.run->transcript(kCaller).size(), held);  // nothing moves while paused
    EXPECT_THAT(session.run->transcript(kCaller),
                ::testing::Not(HasSubstr(ListingLine(kListingLines))));
    session.Send("x");
    ASSERT_TRUE(session.Expect(kCaller, ListingLine(kListingLines) + "\r\n", milliseconds(30000)));
    ASSERT_TRUE(session.Expect(kCaller, kPause));
    session.Send("x");
    session.Command("exit");
    EXPECT_EQ(session.run->WaitExit(), 0);
  }
}

TEST(Remote, AFloodOfInputDuringAListingNeitherCrashesNorHangs) {
  E2eSession session(ListingCaller());
  TypeListing(session);
  ASSERT_TRUE(session.Expect(kCaller, ListingLine(10) + "\r\n"));
  session.Send(std::string(20000, 'a'));
  // Every key is swallowed between lines; the listing runs to its end.
  ASSERT_TRUE(session.Expect(kCaller, ListingLine(kListingLines) + "\r\n", milliseconds(30000)));
  session.Drain();
  session.Send("\r");
  session.Drain();
  session.Send("\rexit\r");
  ASSERT_TRUE(session.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
}

// --- The program hangs up --------------------------------------------

TEST(Remote, TheIdleLimitRingsAtHalfTimeAndHangsUp) {
  SessionSetup options = RemoteNode();
  options.line = LineKind::kTelnet;
  options.config = {"IdleLimit=90"};
  E2eSession session(options);
  session.LogIn();
  session.Drain();
  // Each step moves the program's clock on by a second and asks for the time
  // display with Ctrl-T, which is no key for the wait: one tick of the idle
  // count, and the display shows when the program has taken the step.  (The
  // program's own wakes at the real second may add a tick now and then.)
  // The caller's transcript is then cut at each display: the piece in which
  // the bell stands tells the step that rang it.
  const std::string display = "Time Remaining:";
  const size_t start = session.run->transcript(kCaller).size();
  auto closed = [&](milliseconds look) {
    ::testing::AssertionResult nothing = session.Expect(kCaller, "\x01never sent\x02", look);
    return std::string(nothing.message()).find("was closed") != std::string::npos;
  };
  auto near_the_end = [&] {
    const std::string so_far = session.run->transcript(kCaller).substr(start);
    const size_t bell = so_far.find('\x07');
    return bell != std::string::npos && Count(so_far.substr(bell), display) >= 30;
  };
  int steps = 0;
  for (;;) {
    ASSERT_LT(steps, 120);
    session.host.AdvanceClock(1.0);
    // The program watches the clock file: the step alone wakes it, so near
    // the end the hang-up may come before the key is sent.
    if (near_the_end() && closed(milliseconds(500))) break;
    session.Send("\x14");
    ASSERT_TRUE(session.Expect(kCaller, display + " "));
    ++steps;
    // Or after the display: look for it before the next step, so that no
    // key meets a closed line.
    if (near_the_end() && closed(milliseconds(500))) break;
  }
  const std::string seen = session.run->transcript(kCaller).substr(start);
  ASSERT_EQ(Count(seen, "\x07"), 1u);
  const int bell_after = static_cast<int>(Count(seen.substr(0, seen.find('\x07')), display));
  // The bell at tick 45 and the hang-up at tick 90 (the bell counts one).
  // Real seconds passing while the test waits count too, so a few ticks may
  // come without a step.
  EXPECT_GE(bell_after, 35) << steps;
  EXPECT_LE(bell_after, 45) << steps;
  EXPECT_GE(steps - bell_after, 34) << bell_after;
  EXPECT_LE(steps - bell_after, 45) << bell_after;
  EXPECT_EQ(session.run->transcript(kConsole).find('\x07'), std::string::npos);
  ExpectCarrierLossLogged(session);
}

TEST(Remote, TimeRunningOutSaysSoAndHangsUp) {
  E2eSession session(RemoteNode());
  session.LogIn();
  session.Drain();
  // The sysop has 120 minutes from 10:00.
  session.host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 12, 1, 0));
  ASSERT_TRUE(session.Expect(kCaller, "\r\nTime Expired.\r\n"));
  ASSERT_TRUE(session.Expect(kConsole, "\r\nTime Expired.\r\n"));
  ExpectCarrierLossLogged(session);
}

TEST(Remote, GoodbyeHangsUpAfterItsClosingTexts) {
  for (const char* word : {"g", "bye"}) {
    SCOPED_TRACE(word);
    E2eSession session(RemoteNode());
    session.LogIn();
    session.Command(word);
    ASSERT_TRUE(session.Expect(kCaller, "Session Length: 0 minutes\r\n"));
    const auto said = std::chrono::steady_clock::now();
    EXPECT_EQ(session.run->WaitExit(milliseconds(8000)), 0);
    const auto waited = std::chrono::steady_clock::now() - said;
    EXPECT_GE(waited, milliseconds(2000));
    EXPECT_THAT(session.run->transcript(kCaller), HasSubstr("Thank you for using Korvash"));
    EXPECT_THAT(session.ShellLog(), HasSubstr("Reed Calloway exited Korvash"));
  }
}

// --- Lines that cannot be had ------------------------------------------

TEST(Remote, ANodeWithoutAUsableChannelIsToldAndEndsAsALostCarrier) {
  struct Case {
    const char* name;
    std::function<void(HostFixture&)> prepare;
    std::string message;
  } cases[] = {
      {"channels.cfg missing",
       [](HostFixture& host) { ::unlink((host.host_dir() + "/channels.cfg").c_str()); },
       "channels.cfg: "},
      {"no record for the node",
       [](HostFixture& host) { ::truncate((host.host_dir() + "/channels.cfg").c_str(), 0); },
       "channels.cfg holds no record for node 1; node 1 has no line."},
      {"IRQ outside 0..7",
       [](HostFixture& host) { host.SetRecord("channels.cfg", 1, {"PortIrq=9"}); },
       "channels.cfg record 1 gives IRQ 9, not 0 to 7; node 1 has no line."},
      {"no UART at the base address",
       [](HostFixture& host) { host.SetRecord("channels.cfg", 1, {"PortBase=65532"}); },
       "channels.cfg record 1 gives the I/O address FFFCh, where there is no UART; node 1 has "
       "no line."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSetup options = RemoteNode();
    options.prepare = c.prepare;
    E2eSession session(options);
    ASSERT_TRUE(session.Expect(kConsole, c.message));
    ExpectCarrierLossLogged(session);
    EXPECT_EQ(session.run->transcript(kCaller), "");
  }
}

TEST(Remote, AMissingFossilEndsTheProgramAtOnce) {
  SessionSetup options = RemoteNode();
  options.config = {"PortDriver=1"};
  options.env["KORVASH_FOSSIL"] = "absent";
  {
    E2eSession session(options);
    ASSERT_TRUE(session.Expect(kConsole, "FOSSIL Driver not found. Aborting...\r\n"));
    EXPECT_EQ(session.run->WaitExit(), 0);
    EXPECT_EQ(session.run->transcript(kCaller), "");
    EXPECT_EQ(Count(session.HostLog(), "Carrier Lost!"), 0u);
    EXPECT_EQ(session.ShellLog(), "");
  }
  // Port 9 goes to the extended interface whatever MAIN.CFG asks for.
  options.channel = {"CommPort=9"};
  E2eSession session(options);
  session.LogIn();
  session.Command("exit");
  ASSERT_TRUE(session.Expect(kCaller, "Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
}

}  // namespace
}  // namespace korvash::testing
