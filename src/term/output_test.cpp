/*
 * Checks the exact bytes that the output functions put on the caller's line and on the local
 * screen in terminal modes 0, 2 and 3. The tests share a session fixture with known colours and
 * time, turn it into a remote node where the line matters, call the functions and compare what the
 * fake port and fake console collected. Taking the collected text also empties it, so a later
 * check in the same test sees only newer output. The colour state lives in the session and carries
 * over from one call to the next, which is why the starting state is set explicitly.
 */
#include "term/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"
#include "platform/command/interpreter.h"

namespace korvash {
namespace {

using testing::FakeSession;

using testing::C;
using testing::Erased;
using testing::kEsc;

// A session whose attribute state is the reset state.
struct ResetSession {
  ResetSession() {
    s.screen.CurrentIntensity = 0;
    s.screen.CurrentForeground = 7;
    s.screen.CurrentBackground = 0;
    // An hour left, so that no key wait ends the session for time.
    s.TimeAllowed = 60;
    // Logging on at the fake clock's current minute makes the time used 0, so the full 60 minutes
    // are left. Below zero, a key poll would hang up in the middle of a test.
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
  }
  FakePortDriver& Remote() {
    FakePortDriver& port = fake.MakeRemote();
    s.port.PortIsOpen = true;
    return port;
  }
  FakeSession fake;
  // Refers into `fake`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  Node& s = fake.s;
};

// The session is a base class so that tests can use `s` and `fake` directly, while the table test
// can also build sessions of its own.
class OutputTest : public ::testing::Test, public ResetSession {};

TEST_F(OutputTest, AnsiSequencesFollowTheAttributeState) {
  // Only the attributes that change are sent. In the first row, code 9 sends 36 alone, and code 1
  // only adds intensity, so 1 is enough. Going back to 9 must take intensity away, which needs the
  // reset 0, and that also loses the foreground, so 36 is sent again. A code that changes nothing,
  // such as the second 1 in the next row, sends nothing.
  struct {
    std::string text;
    std::string sent;
  } cases[] = {
      {C('9') + "Protocol (" + C('1') + "? for list" + C('9') + "): ",
       kEsc + "[36mProtocol (" + kEsc + "[1m? for list" + kEsc + "[0;36m): "},
      {C('1') + C('1') + "x", kEsc + "[1;36mx"},
      {C('1') + C('U'), kEsc + "[1;36m" + kEsc + "[37m"},
      {C('O') + C('0'), kEsc + "[47;30m" + kEsc + "[0m"},
      {C('D') + C('E'), kEsc + "[1;41;33m" + kEsc + "[36m"},
      {C('4') + C('['), kEsc + "[1;44m" + kEsc + "[30m"},  // bright black, background kept
      {"abc\x03", "abc"},
      {C('\x01') + C('}') + "x", "x"},  // no row: ignored
  };
  for (const auto& c : cases) {
    // A new session for each row, because the expected sequences depend on the attributes that
    // earlier text left behind.
    ResetSession fresh;
    FakePortDriver& port = fresh.Remote();
    fresh.s.GraphicsMode = 2;
    Emit(fresh.s, c.text);
    EXPECT_EQ(port.TakeSent(), c.sent) << c.text;
    EXPECT_EQ(fresh.fake.TakeScreen(), c.sent) << c.text;
  }
}

TEST_F(OutputTest, PlainModeDropsCodesAndRawModeSendsThemToTheCallerOnly) {
  FakePortDriver& port = Remote();
  const std::string text = C('9') + "Protocol (" + C('1') + "? for list" + C('9') + "): ";

  s.GraphicsMode = 0;
  Emit(s, text);
  EXPECT_EQ(port.TakeSent(), "Protocol (? for list): ");
  EXPECT_EQ(fake.TakeScreen(), "Protocol (? for list): ");

  s.GraphicsMode = 3;
  Emit(s, text);
  // Raw mode sends the code's number as a byte, not its character: "9" goes out as byte 9 and "1"
  // as byte 1.
  EXPECT_EQ(port.TakeSent(), std::string("\x03\x09Protocol (\x03\x01? for list\x03\x09): "));
  EXPECT_EQ(fake.TakeScreen(), "Protocol (? for list): ");
  EXPECT_EQ(s.screen.CurrentForeground, 7);  // raw codes leave the state alone
  EXPECT_EQ(s.screen.CurrentIntensity, 0);
}

TEST_F(OutputTest, ALocalSessionNeverSendsToTheLine) {
  FakePortDriver& port = Remote();
  s.LocalMode = true;  // the node record made the session local
  for (int mode : {2, 3}) {
    s.GraphicsMode = static_cast<int16_t>(mode);
    Emit(s, C('1') + "hi");
    EmitLine(s, "x");
    MoveCursor(s, 1, 1);
  }
  // `sent` is read without being emptied, so this covers the passes in both modes.
  EXPECT_EQ(port.sent, "");
  EXPECT_THAT(fake.TakeScreen(), ::testing::HasSubstr("hi"));
}

TEST_F(OutputTest, NothingIsWrittenWhileTheCarrierIsGone) {
  FakePortDriver& port = Remote();
  s.GraphicsMode = 2;
  port.carrier = false;
  // Only the fake line has lost its carrier here; `Online` is still set, so the output calls
  // themselves must notice the loss before they write.
  Emit(s, C('1') + "hello");
  EmitLine(s, "line");
  ClearScreen(s);
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(fake.TakeScreen(), "");
}

TEST_F(OutputTest, ThePageLengthPausesEveryPageAndErasesThePrompt) {
  s.HostConfig.SetPauseText("More?");
  s.PageLength = 3;
  int pauses = 0;
  // Runs when the pause waits for a key and supplies one, so the number of waits is the number of
  // pauses.
  fake.waiter.on_wait = [&](Waiter::TimePoint) {
    ++pauses;
    fake.Press("x");
    return true;
  };
  EmitLine(s, "a");
  EmitLine(s, "b");
  EXPECT_EQ(fake.TakeScreen(), "a\r\nb\r\n");
  // The third line fills the page of 3. The prompt's 5 characters are then erased and the line
  // count starts again at 0.
  EmitLine(s, "c");
  EXPECT_EQ(fake.TakeScreen(), "c\r\nMore?" + Erased(5));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(s.screen.LinesShown, 0);
  EXPECT_EQ(s.screen.CurrentPrompt, "");
  EXPECT_TRUE(fake.console.keys.empty());  // the key only continued

  // A page length of 0 turns paging off: 20 more lines leave the count of pauses at 1.
  s.PageLength = 0;
  for (int i = 0; i < 20; ++i) EmitNewLine(s);
  EXPECT_EQ(pauses, 1);
}

TEST_F(OutputTest, APausePromptWithCodesErasesTheCodeBytesToo) {
  s.GraphicsMode = 2;
  fake.Press("k");
  const std::string prompt = C('9') + "Go" + C('1') + "!";  // 3 visible, 7 bytes
  PausePrompt(s, prompt);
  EXPECT_EQ(fake.TakeScreen(), kEsc + "[36mGo" + kEsc + "[1m!" + Erased(7));
}

TEST_F(OutputTest, VisibleLengthSkipsCodesSequencesAndByteFive) {
  struct {
    std::string text;
    int length;
  } cases[] = {
      {C('9') + "Protocol", 8}, {kEsc + "[1;36mab", 2}, {"\x05x", 1}, {"", 0}, {"a\x03", 1},
      {C('1') + C('2'), 0},
  };
  // A byte 3 that ends the text has no code character after it and still takes no cell, so "a"
  // followed by byte 3 has length 1.
  for (const auto& c : cases) EXPECT_EQ(VisibleLength(c.text), c.length) << c.text;
}

TEST_F(OutputTest, ScreenOperationsInEveryMode) {
  FakePortDriver& port = Remote();
  s.GraphicsMode = 2;
  s.NormalColour = C('9');
  s.screen.CurrentIntensity = 1;  // after some bright text
  ClearScreen(s);
  // The reset goes out as a sequence of its own and updates the state too. If intensity were still
  // 1 when code 9 is applied, the second sequence would be 0;36 instead of 36.
  EXPECT_EQ(port.TakeSent(), kEsc + "[0m" + kEsc + "[36m" + kEsc + "[2J");

  s.GraphicsMode = 0;
  s.NormalColour = "";
  ClearScreen(s);
  MoveCursor(s, 5, 12);
  EraseChars(s, 0);
  EraseChars(s, 2);
  // Clearing and cursor moves send their sequences in mode 0 as well. Erasing 0 characters adds
  // nothing, and erasing 2 gives backspace, space, backspace twice.
  EXPECT_EQ(port.TakeSent(), kEsc + "[2J" + kEsc + "[5;12H\b \b\b \b");

  fake.TakeScreen();
  ClearLocalScreen(s);
  EXPECT_EQ(fake.TakeScreen(), kEsc + "[2J\r\n" + kEsc + "[1;1H" + kEsc + "[?25h");
  EXPECT_EQ(port.TakeSent(), "");
}

TEST_F(OutputTest, RunDosCommandSavesTheLocalCursorAroundTheCommand) {
  FakePortDriver& port = Remote();
  RunDosCommand(s, "nosuchprogram arg");
  std::string screen = fake.TakeScreen();
  EXPECT_THAT(screen, ::testing::StartsWith(kEsc + "[s"));
  EXPECT_THAT(screen, ::testing::HasSubstr("Bad command or file name"));
  EXPECT_THAT(screen, ::testing::EndsWith(kEsc + "[u"));
  EXPECT_EQ(port.sent, "");

  // The program's own redirection reaches the interpreter.
  RunDosCommand(s, "time", Redirections().WithOutput("C:\\TIME.TMP"));
  // The output went to the file, so nothing stands between saving and restoring the cursor.
  EXPECT_EQ(fake.TakeScreen(), kEsc + "[s" + kEsc + "[u");
  EXPECT_THAT(fake.ReadFile("TIME.TMP"), ::testing::HasSubstr("10:00"));
}

}  // namespace
}  // namespace korvash
