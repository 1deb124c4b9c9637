/*
 * Calls the commands and the banner functions on a scripted session and compares what reaches the
 * screen with literal bytes. A test queues the caller's keys in the script, calls one function and
 * takes the screen; taking it also empties it, so an expectation sees only the output since the
 * last take. The TIME and DATE tests check the shell log and the clock as well, and make a new
 * session for each answer, because a clock once set would carry over to the next.
 */
#include "shell/system_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/program_run.h"
#include "harness/shell_session.h"
#include "term/banners.h"
#include "term/text.h"

namespace korvash {
namespace {

using testing::ShellSession;

const std::string kRule = std::string(75, '\xC4') + "\r\n";
// "[More]" has six characters, and each is rubbed out by a backspace, a blank and a backspace. The
// erasing follows the key that answers the pause, so a test expecting this text has to queue one.
const std::string kErasePause = "[More]" + std::string("\b \b\b \b\b \b\b \b\b \b\b \b");

class SystemCommandsTest : public ::testing::Test {
 protected:
  // The caller's colours of the demo sysop on an ANSI terminal.
  void Ansi() {
    f.s.GraphicsMode = 2;
    // The literal is in two parts because a hex escape takes in every hex digit after it: "\x039"
    // would be the single byte 0x39, not the byte 3 followed by a "9".
    f.s.NormalColour =
        "\x03"
        "9";
    // The expected escape sequences hold only when output starts from this known colour state;
    // with another one, different sequences could be needed to reach the same colours.
    f.s.screen.CurrentIntensity = 0;
    f.s.screen.CurrentForeground = 7;
    f.s.screen.CurrentBackground = 0;
  }
  ShellSession f;
};

// The same call is made before and after Ansi(): without colour the rule vanishes and its line end
// alone remains.
TEST_F(SystemCommandsTest, RuleLineIsColouredOrJustANewLine) {
  RuleLine(f.s, 3);
  EXPECT_EQ(f.TakeScreen(), "\r\n");
  Ansi();
  RuleLine(f.s, 3);
  EXPECT_EQ(f.TakeScreen(), "\x1b[1;34m\xC4\xC4\xC4\x1b[0;36m\r\n");
}

TEST_F(SystemCommandsTest, TheOpeningBannerInColour) {
  Ansi();
  OpeningBanner(f.s);
  const std::string edge = std::string(73, '\xC4');
  // Each row is 75 columns wide: a corner or side, 73 columns, and a corner or side. In the middle
  // row these are 7 blanks, the 20 characters of the name and version, and 46 blanks, so a longer
  // version number needs fewer blanks.
  EXPECT_EQ(f.TakeScreen(),
            "\x1b[0m\x1b[36m\x1b[2J"
            "\x1b[1;44;37m\xDA" +
                edge +
                "\xBF\x1b[0m\r\n"
                "\x1b[1;44m\xB3       \x1b[33mKorvash Version 2.13" +
                std::string(46, ' ') + "\x1b[37m\xB3\x1b[0m\r\n" + "\x1b[1;44m\xC0" + edge +
                "\xD9\x1b[0m\r\n\r\n");
}

TEST_F(SystemCommandsTest, TheClosingBannerWaitsTwoSeconds) {
  auto start = f.waiter.Now();
  ClosingBanner(f.s);
  // The bound is 1500 ms and not 2000 so that a wait counted in rounded clock seconds passes: from
  // 10:00:00.00 the rounded reading is two higher as soon as 10:00:01.50.
  EXPECT_GE(f.waiter.Now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(f.TakeScreen(), "\r\n\xDA" + std::string(44, '\xC4') + "\xBF\r\n" +
                                "\xB3  Thank you for using Korvash Version 2.13  \xB3\r\n" +
                                "\xC0" + std::string(44, '\xC4') + "\xD9\r\n" + "\r\n");
}

TEST_F(SystemCommandsTest, HelpSummaryForHelpHelAndQuestionMark) {
  const std::string summary = "\x1b[2J   Korvash Commands Available -\r\n" + kRule +
                              " HELP <cmd> or ?  COPY <s> <d>     CLS\r\n"
                              " TIME             MOVE <s> <d>     REBOOT\r\n"
                              " DATE             WHO              SHOW <f>\r\n"
                              " DIR <f>          TYPE <f>\r\n"
                              " MEM or MEMORY    VIEW\r\n"
                              " DOWNLOAD <f>     G or GOODBYE\r\n"
                              "\r\n"
                              "                     EXIT/Q   Return to Korvash Demo BBS\r\n" +
                              kRule + kErasePause;
  // A page name starts at position 6, counted from 1. These lines have at most five characters, so
  // no name is left and the summary appears, even for "HELLO" and for "HELP " with its blank.
  for (const char* line : {"HELP", "HEL", "?", "HELLO", "HELP "}) {
    f.script = {" "};
    HelpCommand(f.s, line);
    EXPECT_EQ(f.TakeScreen(), summary) << line;
  }
}

TEST_F(SystemCommandsTest, HelpPagesOfTheTenCommands) {
  f.script = {" "};
  HelpCommand(f.s, "HELP TIME");
  EXPECT_EQ(f.TakeScreen(),
            "\x1b[2J  Command: TIME\r\n" + kRule +
                "  This command allows you to reset the system time from remote.\r\n\r\n" +
                kErasePause);

  f.script = {" "};
  HelpCommand(f.s, "HELP DOWNLOAD");
  EXPECT_EQ(f.TakeScreen(),
            "\x1b[2J  Command: DOWNLOAD <pathname\\filename>\r\n" + kRule +
                "  This command shows allows you to download a file from anywhere on your\r\n"
                "  system.\r\n"
                "\r\n"
                "        Example: DOWNLOAD C:\\ZELB\\ZELB.EXE\r\n"
                "\r\n" +
                kErasePause);

  f.script = {" "};
  HelpCommand(f.s, "HELP COPY");
  EXPECT_EQ(f.TakeScreen(), "\x1b[2J  Command: COPY <source> <destination>  \r\n" + kRule +
                                "  This command allows you to copy file(s) around on your hard "
                                "drive from\r\n  remote.\r\n\r\n" +
                                kErasePause);

  // For these seven pages only the frame is checked: the screen starts with the title (found at
  // offset 0), and an empty line stands before the pause.
  for (const char* name : {"DATE", "DIR", "MEM", "TYPE", "MOVE", "VIEW", "WHO"}) {
    f.script = {" "};
    HelpCommand(f.s, std::string("HELP ") + name);
    std::string screen = f.TakeScreen();
    EXPECT_EQ(screen.find("\x1b[2J  Command: " + std::string(name)), 0u) << screen;
    EXPECT_NE(screen.find("\r\n\r\n[More]"), std::string::npos) << name;
  }
}

// The name must match a page exactly. MEMORY is no alias for MEM here, a second blank makes the
// name " TIME", and "HELPTIME" leaves "IME" from position 6 on.
TEST_F(SystemCommandsTest, HelpOfAnythingElseShowsNothing) {
  for (const char* line : {"HELP MEMORY", "HELP SHOW", "HELP CLS", "HELP  TIME", "HELPTIME"}) {
    HelpCommand(f.s, line);
    EXPECT_EQ(f.TakeScreen(), "") << line;
  }
  // No key was queued for these calls, and none may be waited for: without a page there is no
  // pause.
  EXPECT_EQ(f.waiter.waits, 0);
}

struct ClockCase {
  bool time;            // TIME, else DATE
  const char* typed;    // the answer, Enter included
  const char* logged;   // the shell log's text, empty: nothing
  const char* console;  // what the interpreter said on the local screen
  const char* clock;    // the clock afterwards, MM-DD-YYYY HH:MM:SS
};

TEST_F(SystemCommandsTest, TimeAndDateHandTheAnswerToTheInterpreter) {
  // A bare Enter is the one answer that is dropped. Two blanks still count as an answer and are
  // logged and handed on, and a refused value such as 25:00 is logged too, although the clock
  // stays at 10:00:00.
  const std::vector<ClockCase> cases = {
      {true, "11:30\r", "   Set TIME : 10:00:00 to 11:30", "", "12-22-2026 11:30:00"},
      {true, "9:15p\r", "   Set TIME : 10:00:00 to 9:15p", "", "12-22-2026 21:15:00"},
      {true, "25:00\r", "   Set TIME : 10:00:00 to 25:00", "Invalid time\r\n",
       "12-22-2026 10:00:00"},
      {true, "  \r", "   Set TIME : 10:00:00 to   ", "Current time is 10:00:00.00a\r\n",
       "12-22-2026 10:00:00"},
      {true, "\r", "", "", "12-22-2026 10:00:00"},
      {false, "12/25/2027\r", "   Set DATE : 12-22-2026 to 12/25/2027", "", "12-25-2027 10:00:00"},
      {false, "2-30-2027\r", "   Set DATE : 12-22-2026 to 2-30-2027", "Invalid date\r\n",
       "12-22-2026 10:00:00"},
      {false, "\r", "", "", "12-22-2026 10:00:00"},
  };
  for (const ClockCase& c : cases) {
    ShellSession session;
    session.script = {c.typed};
    if (c.time) {
      TimeCommand(session.s);
    } else {
      DateCommand(session.s);
    }
    // The echo is the answer without its last character, so every typed text in the table has to
    // end in the Enter.
    std::string echo(c.typed);
    echo.pop_back();
    const std::string asked =
        c.time ? "Current system time is: 10:00:00\r\nEnter new time        : "
               : "Current system date is: 12-22-2026\r\nEnter new date        : ";
    // The interpreter's words stand between the sequences that save and restore the cursor.
    // Whether it ran is taken from the logged text, not from the console text: a successful 11:30
    // says nothing, yet still leaves "\x1b[s\x1b[u".
    const std::string ran =
        std::string(c.logged).empty() ? "" : "\x1b[s" + std::string(c.console) + "\x1b[u";
    EXPECT_EQ(session.TakeScreen(), asked + echo + "\r\n" + ran + "\r\n") << c.typed;
    EXPECT_EQ(session.ShellLogText(),
              std::string(c.logged).empty() ? "" : std::string(c.logged) + "\r\n")
        << c.typed;
    // Date and time are compared together, which shows that DATE leaves the time alone and TIME
    // the date.
    LocalTime now = session.clock.Now();
    EXPECT_EQ(now.DateText() + " " + now.TimeText(), c.clock) << c.typed;
  }
}

TEST_F(SystemCommandsTest, TimeAndDateEndTheSessionWhenTheCallerGoesDuringTheAnswer) {
  for (bool time : {true, false}) {
    ShellSession session;
    // The answer has no Enter, so the keys run out in the middle of it and the caller counts as
    // gone.
    session.script = {"11:3"};
    int status = session.RunToEnd([&] {
      if (time) {
        TimeCommand(session.s);
      } else {
        DateCommand(session.s);
      }
    });
    EXPECT_EQ(status, 0);
    // The lost carrier is the only entry: a half-typed "11:3" is neither logged as a new time nor,
    // as the count of clock settings shows, handed on.
    EXPECT_EQ(session.ShellLogText(), "!!!!!CARRIER LOST!!!!!\r\n");
    EXPECT_EQ(session.clock.sets, 0);
  }
}

}  // namespace
}  // namespace korvash
