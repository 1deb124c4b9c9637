#include "shell/command_loop.h"

#include "platform/posix/terminal.h"
#include "shell/file_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/program_run.h"
#include "harness/shell_session.h"
#include "host/records.h"
#include "term/output.h"

namespace korvash {
namespace {

using testing::ShellSession;

// The edge is 73 columns between its corners, and the title row must match it: 7 blanks, 20
// characters of title and 46 blanks make 73.
const std::string kTop = "\xDA" + std::string(73, '\xC4') + "\xBF\r\n";
const std::string kTitle = "\xB3       Korvash Version 2.13" + std::string(46, ' ') + "\xB3\r\n";
const std::string kBottom = "\xC0" + std::string(73, '\xC4') + "\xD9\r\n";
// The header on a plain terminal, up to the prompt.
const std::string kHeader = "\x1b[2J" + kTop + kTitle + kBottom +
                            "\r\n"
                            "User Name     : Reed Calloway\r\n"
                            "Memory Status : 123456 bytes available\r\n"
                            "\r\n"
                            "For assistance, type HELP or ?\r\n"
                            "\r\n"
                            "Korvash:\\>";
// The sentence has 40 characters, so centring it in 44 columns leaves two blanks on each side.
const std::string kClosing = "\r\n\xDA" + std::string(44, '\xC4') + "\xBF\r\n" + "\xB3" +
                             "  Thank you for using Korvash Version 2.13  " + "\xB3\r\n" + "\xC0" +
                             std::string(44, '\xC4') + "\xD9\r\n" + "\r\n";
const std::string kReturning = "\r\nReturning you to Korvash Demo BBS\r\n";

TEST(NormaliseCommandLine, UpperCasesLettersAndDropsTrailingBlanksOnly) {
  struct Case {
    std::string line, normalised;
  };
  // Only the letters a to z and trailing blanks may change: a tab at the end, a byte above 0x7F
  // and a colour byte all stay. The literals are split because a hex escape would otherwise
  // swallow the hex digits after it, such as the b of "ber".
  const std::vector<Case> cases = {
      {"dir c:\\", "DIR C:\\"},
      {"DIR C:\\   ", "DIR C:\\"},
      {"  time", "  TIME"},
      {"   ", ""},
      {"type  readme.txt", "TYPE  README.TXT"},
      {"\x81"
       "ber\t",
       "\x81"
       "BER\t"},
      {"a\x03"
       "1b",
       "A\x03"
       "1B"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseCommandLine(c.line), c.normalised) << c.line;
}

TEST(CommandArgument, IsTheRestOfTheLineFromAFixedPosition) {
  // Position 6 is index 5, the T of TIME. What stands at index 4 is not looked at, so an X there
  // serves as well as a blank, and a second blank becomes part of the argument.
  EXPECT_EQ(CommandArgument("HELP TIME", 6), "TIME");
  EXPECT_EQ(CommandArgument("HELPXTIME", 6), "TIME");
  EXPECT_EQ(CommandArgument("TYPE  README", 6), " README");
  EXPECT_EQ(CommandArgument("HELP ", 6), "");
  EXPECT_EQ(CommandArgument("HEL", 6), "");
  EXPECT_EQ(CommandArgument("?", 6), "");
  EXPECT_EQ(CommandArgument("DOWNLOAD C:\\X", 10), "C:\\X");
}

TEST(FindCommand, TestsTheRowsInTheirFixedOrder) {
  struct Case {
    const char* line;
    const char* row;
  };
  // The second column is the row's name, not the typed word, so G gives BYE and Q gives EXIT.
  // HELLO is help because that row tests only for HEL at the start, while TIMES and MEMO fail
  // because their rows want the whole word.
  const std::vector<Case> cases = {
      {"TIME", "TIME"},  {"TIMES", "BAD"},   {" TIME", "BAD"},      {"BYE", "BYE"},
      {"G", "BYE"},      {"GOODBYE", "BAD"}, {"DATE", "DATE"},      {"HELP", "HELP"},
      {"HEL", "HELP"},   {"HELLO", "HELP"},  {"HELP TIME", "HELP"}, {"?", "HELP"},
      {"? TIME", "BAD"}, {"??", "BAD"},      {"CLS", "CLS"},        {"CLS X", "BAD"},
      {"", ""},          {"EXIT", "EXIT"},   {"Q", "EXIT"},         {"QUIT", "BAD"},
      {"MEMO", "BAD"},   {"E", "BAD"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FindCommand(c.line).name, c.row) << c.line;
  // The last row takes whatever no other row took.
  EXPECT_TRUE(CommandTable().back().matches("\x03\x01 anything"));
}

class CommandLoopTest : public ::testing::Test {
 protected:
  // Each entry is typed at one wait for a key.
  int Run(std::initializer_list<std::string> typed) {
    f.script.assign(typed);
    return f.RunToEnd([&] { CommandLoop(f.s, loop); });
  }

  // Splits the shell log at CR LF. The line end that closes the log yields no extra empty entry,
  // and a last line without one is still returned.
  std::vector<std::string> ShellLogLines() {
    std::vector<std::string> lines;
    std::string text = f.ShellLogText();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  ShellSession f;
  CommandLoopState loop;
};

TEST_F(CommandLoopTest, EntryHeaderAndExit) {
  EXPECT_EQ(Run({"exit\r"}), 0);

  EXPECT_EQ(f.TakeScreen(), kHeader + "exit\r\n" + "\x1b[2J" + kClosing + kReturning);
  EXPECT_EQ(f.HostLogText(),
            "CH 0 Reed Calloway entered Korvash\x03"
            "0\r\n");
  EXPECT_EQ(ShellLogLines(), (std::vector<std::string>{
                                 "12-22-2026 10:00:00 Reed Calloway entered Korvash",
                                 "12-22-2026 10:00:00 Reed Calloway exited Korvash",
                                 " ",
                             }));
  std::string control = f.ReadFile("CTL/control.dat");
  auto record = NodeRecord::FromBytes(
      std::span(reinterpret_cast<const uint8_t*>(control.data()), NodeRecord::kSize));
  ASSERT_FALSE(record.is_error());
  EXPECT_EQ(record.value().NodeActivity(), "Korvash 2.13");
  EXPECT_EQ(loop.TempFileName, "C:\\KORVASH\\" + DirTempFileName(f.s.NodeNumber, sys::GetPid()));
}

// The header's bytes in each terminal mode: mode 0 plain, modes 1 and 2 the
// same ANSI sequences, mode 3 the raw codes to the caller and plain text on
// the console.
TEST_F(CommandLoopTest, TheHeaderInEachTerminalMode) {
  // These sequences name only what changes. The title goes from white to yellow with [33m alone,
  // but leaving bright text takes a reset, so [0;36m sets the colour again after the 0.
  const std::string esc = "\x1b";
  const std::string ansi =
      esc + "[0m" + esc + "[36m" + esc + "[2J" + esc + "[1;44;37m" +
      kTop.substr(0, kTop.size() - 2) + esc + "[0m\r\n" + esc + "[1;44m" + "\xB3       " + esc +
      "[33m" + "Korvash Version 2.13" + std::string(46, ' ') + esc + "[37m" + "\xB3" + esc +
      "[0m\r\n" + esc + "[1;44m" + kBottom.substr(0, kBottom.size() - 2) + esc + "[0m\r\n\r\n" +
      esc + "[1;36m" + "User Name     : " + esc + "[0;36m" + "Reed Calloway\r\n" + esc + "[1m" +
      "Memory Status : " + esc + "[0;36m" + "123456 bytes available\r\n\r\n" +
      "For assistance, type " + esc + "[1;31mHELP" + esc + "[0;36m or " + esc + "[1;31m?" + esc +
      "[0m\r\n\r\n" + esc + "[1mKorvash:\\>";
  // The lengths are given because the literals contain zero bytes, which would otherwise end the
  // string early. A colour character goes out as its value, with letters following on from the
  // digits: 9 is sent as 0x09, J as 0x13 and U as 0x1E.
  const std::string raw =
      std::string("\x03\x00\x03\x09\x1b[2J\x03\x04", 10) + kTop.substr(0, kTop.size() - 2) +
      std::string("\x03\x00\r\n\x03\x04", 6) + "\xB3       \x03\x13" + "Korvash Version 2.13" +
      std::string(46, ' ') + "\x03\x04\xB3" + std::string("\x03\x00\r\n\x03\x04", 6) +
      kBottom.substr(0, kBottom.size() - 2) + std::string("\x03\x00\r\n\r\n\x03\x01", 8) +
      "User Name     : \x03\x09" + "Reed Calloway\r\n\x03\x01Memory Status : \x03\x09" +
      "123456 bytes available\r\n\r\n\x03\x09" + "For assistance, type " +
      "\x03\x06HELP\x03\x09 or \x03\x06?" + std::string("\x03\x00", 2) +
      "\r\n\r\n\x03\x1eKorvash:\\>";
  struct Case {
    int mode;
    bool remote;
    std::string console, caller;
  };
  const std::vector<Case> cases = {
      {0, false, kHeader, ""},
      {1, false, ansi, ""},
      {2, false, ansi, ""},
      {3, true, kHeader, raw},
  };
  for (const Case& c : cases) {
    ShellSession session;
    session.s.GraphicsMode = static_cast<int16_t>(c.mode);
    if (c.mode != 0) session.s.NormalColour = "\x03\x39";
    FakePortDriver* port = c.remote ? &session.MakeRemote() : nullptr;
    DrawHeader(session.s);
    // DrawHeader stops before the prompt, which PromptAndRun emits, so the test adds it to match
    // the shared header text.
    Emit(session.s,
         "\x03U"
         "Korvash:\\>");
    EXPECT_EQ(testing::EscapeBytes(session.TakeScreen()), testing::EscapeBytes(c.console))
        << "mode " << c.mode;
    if (port != nullptr) {
      EXPECT_EQ(testing::EscapeBytes(port->TakeSent()), testing::EscapeBytes(c.caller))
          << "mode " << c.mode;
    }
  }
}

TEST_F(CommandLoopTest, ClsRedrawsTheHeaderAndOtherLinesComeBackToThePrompt) {
  // Three blanks are normalised to an empty line and just bring the prompt back. The leading blank
  // of " q" is kept, so that line misses the row for Q and is a bad command.
  EXPECT_EQ(Run({"cls\r", "\r", "   \r", "goodbye\r", " q\r", "Q\r"}), 0);
  const std::string bad = "Bad Command or Filename:\r\n\r\n";
  EXPECT_EQ(f.TakeScreen(), kHeader + "cls\r\n" + kHeader + "\r\nKorvash:\\>" +
                                "   \r\nKorvash:\\>" + "goodbye\r\n" + bad + "Korvash:\\>" +
                                " q\r\n" + bad + "Korvash:\\>" + "Q\r\n" + "\x1b[2J" + kClosing +
                                kReturning);
  // Nothing but the entry and the exit is logged.
  EXPECT_EQ(ShellLogLines().size(), 3u);
}

TEST_F(CommandLoopTest, CtrlTAtThePromptShowsTheTimesAndThePromptAgain) {
  EXPECT_EQ(Run({"e\x14", "xit\r"}), 0);
  EXPECT_EQ(f.TakeScreen(), kHeader + "e\r\n\r\nTime: 10:00:00 \r\nTime On: 5\r\n" +
                                "Time Remaining: 55\r\n\r\nKorvash:\\>xit\r\n\x1b[2J" + kClosing +
                                kReturning);
  EXPECT_EQ(ShellLogLines()[1], "12-22-2026 10:00:00 Reed Calloway exited Korvash");
  EXPECT_EQ(f.s.screen.CurrentPrompt, "");
}

TEST_F(CommandLoopTest, ByeOnALocalNodeShowsTheSessionLengthAndHangsNothingUp) {
  // The header pauses twice at 4 lines a page; the closing texts do not.
  f.s.PageLength = 4;
  auto start = f.waiter.Now();
  EXPECT_EQ(Run({" ", " ", "bye\r"}), 0);
  std::string screen = f.TakeScreen();
  // Only the end of the screen is compared, because the pauses inside the header come before it.
  const std::string tail = "Korvash:\\>bye\r\n" + std::string("\r\n") + kClosing +
                           "Session Length: 5 minutes\r\n\r\n" + kReturning;
  ASSERT_GE(screen.size(), tail.size());
  EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
  EXPECT_EQ(f.s.PageLength, 0);
  // Only the closing box's wait: no hang-up wait on a local node.
  EXPECT_LT(f.waiter.Now() - start, std::chrono::milliseconds(2500));
  // BYE leaves the same log lines as EXIT; the session's length appears on the screen alone.
  EXPECT_EQ(ShellLogLines(), (std::vector<std::string>{
                                 "12-22-2026 10:00:00 Reed Calloway entered Korvash",
                                 "12-22-2026 10:00:00 Reed Calloway exited Korvash",
                                 " ",
                             }));
}

TEST_F(CommandLoopTest, ByeHangsUpARemoteCallerAfterThreeSeconds) {
  FakePortDriver& port = f.MakeRemote();
  f.s.GraphicsMode = 2;
  f.s.port.PortIsOpen = true;
  f.waiter.on_wait = [&](Waiter::TimePoint) {
    if (!port.incoming.empty() || port.sent.find("Korvash:\\>") == std::string::npos) return false;
    if (port.sent.find("G\r\n") != std::string::npos) return false;
    port.Type("G\r");
    return true;
  };
  auto start = f.waiter.Now();
  EXPECT_EQ(f.RunToEnd([&] { CommandLoop(f.s, loop); }), 0);
  // The closing box's wait and then 3 seconds more before DTR drops.
  EXPECT_GE(f.waiter.Now() - start, std::chrono::seconds(4));
  ASSERT_FALSE(port.dtr_changes.empty());
  EXPECT_FALSE(port.dtr_changes.back());
  EXPECT_NE(port.sent.find("Session Length: 5 minutes\r\n\r\n"), std::string::npos);
  // The screen was cleared (mode 2) before the closing texts.
  EXPECT_NE(port.sent.find("G\r\n\r\n\x1b[0m\x1b[2J\r\n"), std::string::npos)
      << testing::EscapeBytes(port.sent);
}

TEST_F(CommandLoopTest, ALostCarrierEndsTheSessionBeforeTheLineIsDispatched) {
  f.script = {"exit"};
  EXPECT_EQ(f.RunToEnd([&] { CommandLoop(f.s, loop); }), 0);
  EXPECT_NE(f.HostLogText().find("!!!!!CARRIER LOST!!!!!"), std::string::npos);
  std::vector<std::string> lines = ShellLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "!!!!!CARRIER LOST!!!!!");
}

}  // namespace
}  // namespace korvash
