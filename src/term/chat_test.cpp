/*
 * Runs both operator chats against a fake remote session and checks the bytes sent, the time given
 * back and the state left behind. A function key queued on the console starts a chat inside one
 * PollKey call, and scripted steps feed that chat at its waits until it ends. The window tests
 * skip the key handling and pass characters straight to ChatWindowChar.
 */
#include "term/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "base/keys.h"
#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"
#include "term/carrier.h"
#include "term/session_clock.h"

namespace korvash {
namespace {

using testing::Erased;
using testing::FakeSession;
using ::testing::HasSubstr;
using testing::kEsc;
using ::testing::Not;

std::string At(int row, int column) {
  return kEsc + "[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// A remote caller in terminal mode 2 at 10:00, on for 5 of 60 minutes.
// What happens at each wait for a key is the next step of `script`.
class ChatTest : public ::testing::Test {
 protected:
  ChatTest() : port(fake.MakeRemote()) {
    s.NodeLogon = 10 * 60 - 5;
    s.TimeAllowed = 60;
    s.GraphicsMode = 2;
    s.HostConfig = HostConfig::New();
    s.HostConfig.SetSysopName("Reed Calloway");
    s.UserRecord = UserRecord::New();
    s.UserRecord.SetUserHandle("Sysop");
    s.screen.CurrentPrompt = "Korvash:\\>";
    // A step leaves the queue before it runs, so a wait reached from inside it would get the next
    // one. With no steps left, false tells the fake that nothing woke the wait.
    fake.waiter.on_wait = [this](Waiter::TimePoint) {
      if (script.empty()) return false;
      auto step = script.front();
      script.pop_front();
      step();
      return true;
    };
  }

  // Must stay first: the two references below are bound to parts of it, and members are
  // initialised in declaration order.
  FakeSession fake;
  Node& s = fake.s;
  FakePortDriver& port;
  std::deque<std::function<void()>> script;
};

TEST_F(ChatTest, ATwelveMinuteLineChatLeavesTheTimeAsItWas) {
  UpdateClock(s);
  const int16_t left = s.TimeLeft;
  int16_t mode_while_typing = -1;
  script = {
      [&] {
        // Sampled during the wait because LineChat lowers the mode only around ReadLine and puts 2
        // back afterwards.
        mode_while_typing = s.GraphicsMode;
        port.Type("hi");
      },
      [&] { fake.Press("\r"); },
      [&] {
        fake.clock.Advance(std::chrono::minutes(12));
        fake.console.Press(scan::kF1);
      },
  };
  fake.console.Press(scan::kF1);
  // The whole chat runs within this call; the second F1 is picked up by the chat's own key wait.
  EXPECT_EQ(PollKey(s), -1);

  EXPECT_FALSE(s.ChatActive);
  EXPECT_EQ(s.TimeAdjust, 12);
  // TimeLeft is refreshed here: 12 more minutes on the node are balanced by the 12 in TimeAdjust.
  UpdateClock(s);
  EXPECT_EQ(s.TimeLeft, left);
  EXPECT_EQ(mode_while_typing, 1);  // no empty line after each chat line
  EXPECT_EQ(s.GraphicsMode, 2);
  const std::string sent = port.TakeSent();
  EXPECT_THAT(sent, HasSubstr("\r\nEntering Chat Mode With Reed Calloway\r\n \r\n"));
  EXPECT_THAT(sent, HasSubstr("hi\r\n"));
  // The notice comes from EndLineChat; the prompt follows only once ReadLine has returned to
  // LineChat.
  EXPECT_THAT(sent, ::testing::EndsWith("\r\nChat Mode Terminated.\r\n\r\nKorvash:\\>"));
}

TEST_F(ChatTest, ALineChatEndsWhenTheCarrierGoes) {
  // No F1 follows: ReadLine returns as soon as Online is false, and that also stops LineChat's
  // loop.
  script = {[&] { port.carrier = false; }};
  fake.console.Press(scan::kF1);
  EXPECT_EQ(PollKey(s), -1);
  // Online is set again, for the next carrier test to decide.
  EXPECT_TRUE(s.Online);
  CheckCarrier(s);
  EXPECT_FALSE(s.Online);
}

TEST_F(ChatTest, TheSplitScreenChatDrawsItsFrameAndEndsOnEscape) {
  script = {
      [&] { port.Type("hi"); },
      [&] { fake.Press("yo"); },
      [&] {
        fake.clock.Advance(std::chrono::minutes(3));
        fake.console.keys.push_back(Key::Char(27));
      },
  };
  fake.console.Press(scan::kShiftF1);
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_FALSE(s.ChatActive);
  EXPECT_EQ(s.TimeAdjust, 3);

  const std::string sent = port.TakeSent();
  const std::string rule(80, '\xC4');
  // The rules on rows 1, 12 and 23 leave ten rows for each window: 2 to 11 for the operator and 13
  // to 22 for the caller.
  EXPECT_THAT(sent, HasSubstr(At(12, 1) + rule + At(1, 1) + rule + At(23, 1) + rule));
  // " Reed Calloway " is 15 long: column 32; " Sysop " is 7: column 36.
  EXPECT_THAT(sent, HasSubstr(At(1, 32) + " Reed Calloway " + At(23, 36) + " Sysop "));
  EXPECT_THAT(sent, HasSubstr(At(13, 1) + "h" + At(13, 2) + "i"));
  EXPECT_THAT(sent, HasSubstr(At(2, 1) + "y" + At(2, 2) + "o"));
  EXPECT_THAT(sent, ::testing::EndsWith(kEsc + "[2JChat Mode Terminated.\r\n\r\nKorvash:\\>"));
}

TEST_F(ChatTest, TheSplitScreenChatGoesOnWithoutCarrierUntilEscape) {
  script = {
      [&] { port.carrier = false; },
      [&] { fake.Press("still here"); },
      [&] { fake.console.keys.push_back(Key::Char(27)); },
  };
  fake.console.Press(scan::kShiftF1);
  EXPECT_EQ(PollKey(s), -1);
  // An empty script shows that the chat kept waiting after the carrier went, up to the step with
  // Escape.
  EXPECT_TRUE(script.empty());
  const std::string sent = port.TakeSent();
  EXPECT_THAT(sent, HasSubstr(" Sysop "));  // the frame, while the caller was there
  EXPECT_THAT(sent, Not(HasSubstr("still")));
  EXPECT_THAT(sent, Not(HasSubstr("Terminated")));
  EXPECT_THAT(fake.TakeScreen(), Not(HasSubstr("still")));
  EXPECT_FALSE(s.ChatActive);
  EXPECT_TRUE(s.Online);  // for the next carrier test to decide
}

TEST_F(ChatTest, AGoneConsoleEndsTheSplitScreenChat) {
  // No Escape is ever queued, so the lost console alone has to end the chat.
  script = {[&] { fake.console.gone = true; }};
  fake.console.Press(scan::kShiftF1);
  EXPECT_EQ(PollKey(s), -1);
  EXPECT_FALSE(s.ChatActive);
}

class ChatWindowTest : public ChatTest {
 protected:
  // Puts the window in the lower half, where window row r is screen row 12 + r.
  ChatWindowTest() { window.first_row = 13; }
  void Type(const std::string& text) {
    for (char c : text) ChatWindowChar(s, window, c);
  }
  ChatWindow window;
};

TEST_F(ChatWindowTest, TheTenthEnterScrollsTheWindowBySixRows) {
  // Nine finished lines bring the cursor to the last row without a scroll.
  for (int n = 1; n <= 9; ++n) Type("line " + std::to_string(n) + "\r");
  EXPECT_EQ(window.row, 10);
  port.TakeSent();
  Type("line 10\r");
  EXPECT_EQ(window.row, 5);
  EXPECT_EQ(window.column, 1);
  EXPECT_EQ(window.lines[0], "line 7");
  EXPECT_EQ(window.lines[3], "line 10");
  for (size_t r = 4; r < 10; ++r) EXPECT_EQ(window.lines[r], "") << r;

  std::string redraw;
  for (int r = 1; r <= 10; ++r) {
    redraw += At(12 + r, 1) + kEsc + "[K";
    if (r <= 4) redraw += "line " + std::to_string(6 + r);
  }
  EXPECT_THAT(port.TakeSent(),
              ::testing::EndsWith(At(22, 7) + "0" + At(22, 8) + "\r\n" + redraw + At(17, 1)));
}

TEST_F(ChatWindowTest, ALongLineBreaksAtItsLastBlankFromPosition41) {
  const std::string head(49, 'a'), tail(29, 'b');
  // 49 + 1 + 28 makes 78 characters, the longest line that does not break; its blank is at
  // position 50.
  Type(head + " " + tail.substr(1));
  EXPECT_EQ(window.row, 1);
  port.TakeSent();
  Type("b");  // the 79th character
  EXPECT_EQ(window.lines[0], head);
  EXPECT_EQ(window.line, tail);
  EXPECT_EQ(window.row, 2);
  EXPECT_EQ(window.column, 30);
  // The new character is shown first, then all 29 carried ones are erased from the old row and
  // written again on the next.
  EXPECT_EQ(port.TakeSent(), At(13, 79) + "b" + Erased(29) + "\r\n" + At(14, 1) + tail);

  // With no blank from position 41 on, the line stays whole.
  ChatWindow other;
  // The blank is at position 40, one too early to count as a break.
  const std::string words = std::string(39, 'c') + " " + std::string(39, 'd');
  for (char c : words) ChatWindowChar(s, other, c);
  EXPECT_EQ(other.lines[0], words);
  EXPECT_EQ(other.line, "");
  EXPECT_EQ(other.row, 2);
  EXPECT_EQ(other.column, 1);
}

TEST_F(ChatWindowTest, BackspaceAndControlCharacters) {
  Type("ab\b");
  EXPECT_EQ(window.line, "a");
  EXPECT_EQ(window.column, 2);
  port.TakeSent();
  // Delete sends the cursor's place and the erase; Backspace on the empty line, Escape and the
  // bell byte then send one At(13, 1) each. Escape does not end anything at this level.
  Type("\x7f\b\x1b\x07");
  EXPECT_EQ(window.line, "");
  EXPECT_EQ(window.column, 1);
  // One character erased; the empty line and the control characters send
  // nothing but the cursor's place.
  EXPECT_EQ(port.TakeSent(), At(13, 2) + Erased(1) + At(13, 1) + At(13, 1) + At(13, 1));
}

}  // namespace
}  // namespace korvash
