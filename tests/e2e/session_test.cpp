// A local session of the real program on the demo host: the header, the
// prompt and the commands of the shell, the ways out, the clock and the time
// limit.  The console's charset is cp437, so that the bytes seen are the
// bytes the program wrote.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "host/records.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;

constexpr char kEsc = '\x1b';
// The demo host's pause text erased again.
std::string PauseErased() {
  // Each character takes three bytes to erase: step back, overwrite with a blank, step back again.
  // The 15 characters of the prompt thus need 45 bytes. Tests that have already consumed the
  // prompt itself cut it off with substr and compare only the erasure.
  std::string erase;
  for (size_t i = 0; i < kPause.size(); ++i) erase += "\b \b";
  return kPause + erase;
}

std::string Esc(const std::string& sequence) {
  return std::string(1, kEsc) + sequence;
}

// What follows a line typed at the prompt (or the password), in the demo
// sysop's colours: the input colour ends and the line is done.
const std::string kLineEnd = Esc("[0;36m") + "\r\n\r\n";

// The header in the demo sysop's colours (normal ^C9, input ^C2), from the
// clear to the prompt, with 400000 bytes free.
std::string Header() {
  // 73 line characters and two corners make a box 75 columns wide. The title row must add up to
  // the same: 7 blanks, 20 characters of title and 46 blanks are 73 between the two sides, so a
  // longer version text needs a shorter run of blanks.
  const std::string edge(73, '\xC4');
  return Esc("[0m") + Esc("[36m") + kConsoleClear + Esc("[1;44;37m") + "\xDA" + edge + "\xBF" +
         Esc("[0m") + "\r\n" + Esc("[1;44m") + "\xB3       " + Esc("[33m") +
         "Korvash Version 2.13" + std::string(46, ' ') + Esc("[37m") + "\xB3" + Esc("[0m") +
         "\r\n" + Esc("[1;44m") + "\xC0" + edge + "\xD9" + Esc("[0m") + "\r\n\r\n" + Esc("[1;36m") +
         "User Name     : " + Esc("[0;36m") + "Reed Calloway\r\n" + Esc("[1m") +
         "Memory Status : " + Esc("[0;36m") + "400000 bytes available\r\n\r\n" +
         "For assistance, type " + Esc("[1;31m") + "HELP" + Esc("[0;36m") + " or " + Esc("[1;31m") +
         "?" + Esc("[0m") + "\r\n\r\n" + Esc("[1m") + kPrompt;
}

std::string ClosingBox() {
  // The inner width of 44 is the thanks line with its two blanks at each end: 2 + 40 + 2. Changing
  // that text means changing this number with it.
  const std::string edge(44, '\xC4');
  return Esc("[1;44;37m") + "\xDA" + edge + "\xBF" + Esc("[0m") + "\r\n" + Esc("[1;44m") +
         "\xB3  Thank you for using Korvash Version 2.13  \xB3" + Esc("[0m") + "\r\n" +
         Esc("[1;44m") + "\xC0" + edge + "\xD9" + Esc("[0m") + "\r\n";
}

// Splits at CRLF pairs only and keeps empty lines, so the counts the tests make are counts of real
// log lines: "a\r\n\r\nb" gives "a", "" and "b". A final CRLF adds no empty line after it, and an
// unterminated tail still counts as a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // After an unterminated tail this goes past the end of the text, which the loop condition
    // takes as the end.
    start = end + 2;
  }
  return lines;
}

double ReadOffset(const std::string& path) {
  std::ifstream in(path);
  // A file that is absent or holds no number leaves the offset at 0, so a reading of 0 alone does
  // not prove that the file was written.
  double offset = 0;
  in >> offset;
  return offset;
}

std::string NodeActivity(const HostFixture& host, int node) {
  std::string control = host.ReadHostFile("CTL/control.dat").value_or("");
  // The control file is a row of records of fixed size with node 0 first, so a node's record
  // starts at its number times that size.
  size_t offset = static_cast<size_t>(node) * NodeRecord::kSize;
  // The length is checked before the span is made, which would otherwise reach past the end of the
  // string. The bracketed texts make a failed comparison say whether the record was missing or
  // unreadable.
  if (control.size() < offset + NodeRecord::kSize) return "(no record)";
  auto record = NodeRecord::FromBytes(
      std::span(reinterpret_cast<const uint8_t*>(control.data()) + offset, NodeRecord::kSize));
  return record.is_error() ? "(bad record)" : record.value().NodeActivity();
}

TEST(Session, TheHeaderThenExitWithItsClosingBoxAndLogLines) {
  E2eSession session;
  session.Enter(kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through(kPrompt)), EscapeBytes(Header()));
  EXPECT_EQ(NodeActivity(session.host, 0), "Korvash 2.13");
  EXPECT_EQ(Lines(session.HostLog()).back(),
            "CH 0 Reed Calloway entered Korvash\x03"
            "0");
  ASSERT_FALSE(Lines(session.ShellLog()).empty());
  EXPECT_TRUE(Lines(session.ShellLog()).back().starts_with("12-22-2026 10:00:0"));
  EXPECT_TRUE(Lines(session.ShellLog()).back().ends_with(" Reed Calloway entered Korvash"));

  session.Command("exit", kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through("Returning you to Korvash Demo BBS\r\n")),
            EscapeBytes(Esc("[0m") + Esc("[36m") + kConsoleClear + "\r\n" + ClosingBox() +
                        "\r\n\r\nReturning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
  std::vector<std::string> log = Lines(session.ShellLog());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].starts_with("12-22-2026 10:00:")) << log[1];
  EXPECT_TRUE(log[1].ends_with(" Reed Calloway exited Korvash")) << log[1];
  EXPECT_EQ(log[2], " ");
}

TEST(Session, ClsRedrawsTheHeaderAndUnknownWordsAreBadCommands) {
  E2eSession session;
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Command("cls", kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through(kPrompt)), EscapeBytes(Header()));
  for (const char* word : {"GOODBYE", "quit", "MEMO", "? TIME"}) {
    session.Command(word, kLineEnd);
    EXPECT_EQ(EscapeBytes(session.Through(kPrompt)),
              EscapeBytes("Bad Command or Filename:\r\n\r\n" + Esc("[1;37m") + kPrompt))
        << word;
  }
  session.Command("q", kLineEnd);
  EXPECT_TRUE(session.Expect("Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
  // Nothing but the entry and the exit went to the shell's log.
  EXPECT_EQ(Lines(session.ShellLog()).size(), 3u);
}

TEST(Session, HelpTheSummaryTheTopicsAndNothingForOtherWords) {
  E2eSession session;
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));

  session.Command("help", kLineEnd);
  const std::string rule = Esc("[34m") + std::string(75, '\xC4') + Esc("[0m") + "\r\n";
  EXPECT_EQ(EscapeBytes(session.Through(kPause)),
            EscapeBytes(Esc("[0m") + Esc("[36m") + kConsoleClear + Esc("[1;37m") +
                        "   Korvash Commands Available -\r\n" + rule + Esc("[36m") +
                        " HELP <cmd> or ?  COPY <s> <d>     CLS\r\n"
                        " TIME             MOVE <s> <d>     REBOOT\r\n"
                        " DATE             WHO              SHOW <f>\r\n"
                        " DIR <f>          TYPE <f>\r\n"
                        " MEM or MEMORY    VIEW\r\n"
                        " DOWNLOAD <f>     G or GOODBYE\r\n\r\n" +
                        Esc("[1;31m") + "                     EXIT/Q   " + Esc("[37m") +
                        "Return to Korvash Demo BBS\r\n" + rule + kPause));
  session.Type("x");
  // The pause prompt is erased and the header comes back.
  EXPECT_EQ(EscapeBytes(session.Through(kPrompt)),
            EscapeBytes(PauseErased().substr(kPause.size()) + Header()));

  session.Command("?", kLineEnd);
  ASSERT_TRUE(session.Expect("Korvash Commands Available -"));
  ASSERT_TRUE(session.Expect(kPause));
  session.Type(" ");
  ASSERT_TRUE(session.Expect(kPrompt));

  session.Command("help time", kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through(kPause)),
            EscapeBytes(Esc("[0m") + Esc("[36m") + kConsoleClear + "  Command: " + Esc("[1m") +
                        "TIME\r\n" + Esc("[34m") + std::string(75, '\xC4') + Esc("[0m") + "\r\n" +
                        Esc("[36m") +
                        "  This command allows you to reset the system time from remote.\r\n"
                        "\r\n" +
                        kPause));
  session.Type(" ");
  ASSERT_TRUE(session.Expect(kPrompt));

  session.Command("HELP DOWNLOAD", kLineEnd);
  std::string download = session.Through(kPause);
  EXPECT_NE(download.find("  system.\r\n\r\n        Example: " + Esc("[1m") +
                          "DOWNLOAD C:\\ZELB\\ZELB.EXE\r\n\r\n" + kPause),
            std::string::npos)
      << EscapeBytes(download);
  session.Type(" ");
  ASSERT_TRUE(session.Expect(kPrompt));

  // HELP MEMORY shows nothing: straight back to the header.
  session.Command("help memory", kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through(kPrompt)), EscapeBytes(Header()));

  session.Command("exit", kLineEnd);
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Session, TimeAndDateMoveTheClockFileAndAreLogged) {
  E2eSession session;
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  const double before = ReadOffset(session.host.clock_file());

  // An empty answer changes and logs nothing.
  session.Command("time", kLineEnd);
  ASSERT_TRUE(session.Expect("Current system time is: 10:00:"));
  ASSERT_TRUE(session.Expect("Enter new time        : "));
  session.Type("\r");
  ASSERT_TRUE(session.Expect(kPrompt));
  EXPECT_EQ(Lines(session.ShellLog()).size(), 1u);

  // An invalid time is logged as typed, refused, and changes nothing.
  session.Command("time", kLineEnd);
  ASSERT_TRUE(session.Expect("Enter new time        : "));
  session.Type("25:00\r");
  ASSERT_TRUE(session.Expect("Invalid time\r\n"));
  ASSERT_TRUE(session.Expect(kPrompt));
  EXPECT_EQ(ReadOffset(session.host.clock_file()), before);
  ASSERT_EQ(Lines(session.ShellLog()).size(), 2u);
  EXPECT_TRUE(Lines(session.ShellLog())[1].starts_with("   Set TIME : 10:00:"));
  EXPECT_TRUE(Lines(session.ShellLog())[1].ends_with(" to 25:00"));

  session.Command("time", kLineEnd);
  ASSERT_TRUE(session.Expect("Enter new time        : "));
  session.Type("10:30\r");
  ASSERT_TRUE(session.Expect(kPrompt));
  // Half an hour later, give or take the seconds of the test.
  EXPECT_NEAR(ReadOffset(session.host.clock_file()) - before, 1800, 10);
  ASSERT_EQ(Lines(session.ShellLog()).size(), 3u);
  const std::string line = Lines(session.ShellLog())[2];
  EXPECT_EQ(line.size(), std::string("   Set TIME : 10:00:00 to 10:30").size()) << line;
  EXPECT_TRUE(line.starts_with("   Set TIME : 10:00:")) << line;
  EXPECT_TRUE(line.ends_with(" to 10:30")) << line;

  session.Command("date", kLineEnd);
  ASSERT_TRUE(session.Expect("Current system date is: 12-22-2026\r\n"));
  ASSERT_TRUE(session.Expect("Enter new date        : "));
  session.Type("1/5/27\r");
  ASSERT_TRUE(session.Expect(kPrompt));
  EXPECT_EQ(Lines(session.ShellLog()).back(), "   Set DATE : 12-22-2026 to 1/5/27");
  session.Command("time", kLineEnd);
  ASSERT_TRUE(session.Expect("Current system time is: 10:30:"));
  session.Type("\r");
  session.Command("date", kLineEnd);
  ASSERT_TRUE(session.Expect("Current system date is: 01-05-2027\r\n"));
  session.Type("\r");
  ASSERT_TRUE(session.Expect(kPrompt));

  session.Command("exit", kLineEnd);
  EXPECT_EQ(session.run->WaitExit(), 0);
  EXPECT_TRUE(Lines(session.ShellLog())[Lines(session.ShellLog()).size() - 2].starts_with(
      "01-05-2027 10:30:"));
}

TEST(Session, ByeShowsTheSessionLength) {
  E2eSession session({.logon_minute = 9 * 60 + 48});
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Command("bye", kLineEnd);
  EXPECT_EQ(EscapeBytes(session.Through("Session Length: 12 minutes\r\n\r\n")),
            EscapeBytes(Esc("[0m") + Esc("[36m") + kConsoleClear + "\r\n\r\n" + ClosingBox() +
                        "\r\nSession Length: 12 minutes\r\n\r\n"));
  EXPECT_EQ(session.run->WaitExit(), 0);
  std::vector<std::string> log = Lines(session.ShellLog());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].ends_with(" Reed Calloway exited Korvash"));
  EXPECT_EQ(log[2], " ");
}

TEST(Session, CtrlTShowsTheTimesAndThePromptAgainAcrossMidnight) {
  E2eSession session({.logon_minute = 23 * 60 + 50, .hour = 23, .minute = 59, .second = 0});
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Type("\x14");
  EXPECT_EQ(EscapeBytes(session.Through("Time: 23:59:")),
            EscapeBytes(Esc("[33m") + Esc("[0;36m") + "\r\n\r\nTime: 23:59:"));
  // The seconds, then the minutes and the prompt again.
  std::string rest = session.Through(kPrompt);
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(
      EscapeBytes(rest.substr(2)),
      EscapeBytes(" \r\nTime On: 9\r\nTime Remaining: 111\r\n\r\n" + Esc("[1;37m") + kPrompt));

  // Over midnight: 23:50 to 00:00 is ten minutes on.  The clock is set to
  // a moment just past midnight, not moved on from the start: on a loaded
  // machine the session's start may take any number of seconds.
  session.host.SetClockOffset(ClockOffsetFor(2026, 12, 23, 0, 0, 10));
  session.Type("\x14");
  EXPECT_EQ(EscapeBytes(session.Through("Time: 00:00:")),
            EscapeBytes(Esc("[0;36m") + "\r\n\r\nTime: 00:00:"));
  rest = session.Through(kPrompt);
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(
      EscapeBytes(rest.substr(2)),
      EscapeBytes(" \r\nTime On: 10\r\nTime Remaining: 110\r\n\r\n" + Esc("[1;37m") + kPrompt));
  session.Command("exit", kLineEnd);
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Session, ThePausePromptAtEachPageIsErasedAfterAKey) {
  // Three lines a page: the password's empty line and the first two lines
  // of the header fill the first.
  E2eSession session({.caller = {"PageLength=3"}});
  session.Enter(kLineEnd);
  std::string first = session.Through(kPause);
  EXPECT_TRUE(first.ends_with("\xB3" + Esc("[0m") + "\r\n" + kPause)) << EscapeBytes(first);
  session.Type("x");
  // Erased, and the header goes on where it stopped.
  EXPECT_EQ(EscapeBytes(session.Through(Esc("[1;44m") + "\xC0")),
            EscapeBytes(PauseErased().substr(kPause.size()) + Esc("[1;44m") + "\xC0"));
  ASSERT_TRUE(session.Expect("User Name     : " + Esc("[0;36m") + "Reed Calloway\r\n" + kPause));
  session.Type(" ");
  ASSERT_TRUE(session.Expect("For assistance, type "));
  ASSERT_TRUE(session.Expect(kPause));
  session.Type(" ");
  ASSERT_TRUE(session.Expect(kPrompt));
  // BYE turns paging off: its closing texts go out without a pause.
  session.Command("bye", kLineEnd);
  std::string closing = session.Through("Session Length: 0 minutes\r\n");
  EXPECT_EQ(closing.find(kPause), std::string::npos) << EscapeBytes(closing);
  EXPECT_EQ(session.run->WaitExit(), 0);
}

// A listing of 2,000 numbered lines in FILES, with no paging.
std::string WriteLongFile(const HostFixture& host) {
  // The host directory is the program's drive C, so this is the file that the returned command
  // names. The FILES directory has to exist already, since opening a stream creates no
  // directories.
  std::ofstream out(host.host_dir() + "/FILES/LONG.TXT", std::ios::binary);
  for (int i = 1; i <= 2000; ++i) out << "line " << i << "\r\n";
  return "type c:\\files\\long.txt";
}

TEST(Session, TheStopKeyEndsAListingAtTheEndOfALine) {
  E2eSession session({.caller = {"PageLength=0"}});
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  // The space typed right after Enter waits for the first line's key check.
  session.Type(WriteLongFile(session.host) + "\r ");
  std::string shown = session.Through(kPause);
  EXPECT_NE(shown.find("line 1\r\n"), std::string::npos) << EscapeBytes(shown);
  EXPECT_EQ(shown.find("line 2\r\n"), std::string::npos) << EscapeBytes(shown);
  session.Type("x");
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Command("exit", kLineEnd);
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Session, ThePauseKeyHoldsAListingUntilTheNextKey) {
  E2eSession session({.caller = {"PageLength=0"}});
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Type(WriteLongFile(session.host) + "\rp");
  ASSERT_TRUE(session.Expect("line 1\r\n"));
  // Held after the first line: nothing more has come when the key goes.
  EXPECT_EQ(session.run->unmatched(Side::kConsole).find("line 2\r\n"), std::string::npos);
  session.Type("x");
  ASSERT_TRUE(session.Expect("line 2000\r\n", milliseconds(10000)));
  ASSERT_TRUE(session.Expect(kPause));
  session.Type("x");
  ASSERT_TRUE(session.Expect(kPrompt));
  session.Command("exit", kLineEnd);
  EXPECT_EQ(session.run->WaitExit(), 0);
}

TEST(Session, TheTimeLimitEndsTheSessionAsALostCarrierDoes) {
  E2eSession session;
  session.Enter(kLineEnd);
  ASSERT_TRUE(session.Expect(kPrompt));
  // The sysop has 120 minutes a day; two hours and two minutes later:
  session.host.AdvanceClock(122 * 60);
  ASSERT_TRUE(session.Expect("\r\nTime Expired.\r\n"));
  EXPECT_EQ(session.run->WaitExit(milliseconds(8000)), 0);
  std::vector<std::string> host_log = Lines(session.HostLog());
  ASSERT_GE(host_log.size(), 2u);
  EXPECT_EQ(host_log[host_log.size() - 2], "CH 0 Carrier Lost!");
  EXPECT_EQ(host_log.back(), "CH 0 !!!!!CARRIER LOST!!!!!");
  EXPECT_EQ(Lines(session.ShellLog()).back(), "!!!!!CARRIER LOST!!!!!");
}

}  // namespace
}  // namespace korvash::testing
