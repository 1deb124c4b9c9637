#include "term/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <functional>
#include <string>

#include "base/keys.h"
#include "fakes/fake_session.h"
#include "harness/screen_bytes.h"

namespace korvash {
namespace {

using testing::C;
using testing::Count;
using testing::FakeSession;
using ::testing::HasSubstr;
using testing::kEsc;

// The text as a screen shows it: escape sequences (ESC [ ... letter) out.
std::string Plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A remote caller with colours 1 (prompt), 2 (input) and 9 (normal) and
// rule colour 7.  The caller's keys come one at each wait.
class PromptsTest : public ::testing::Test {
 protected:
  PromptsTest() : port(fake.MakeRemote()) {
    s.NodeLogon = 10 * 60 - 5;
    s.TimeAllowed = 60;
    s.PromptColour = C('1');
    s.InputColour = C('2');
    s.NormalColour = C('9');
    s.UserRecord = UserRecord::New();
    s.UserRecord.SetRuleColour(7);
    fake.waiter.on_wait = [this](Waiter::TimePoint) {
      if (keys.empty()) return false;
      keys.front()();
      keys.pop_front();
      return true;
    };
  }
  void CallerTypes(std::string text) {
    for (char c : text) keys.push_back([this, c] { port.Type(std::string(1, c)); });
  }

  FakeSession fake;
  Node& s = fake.s;
  FakePortDriver& port;
  std::deque<std::function<void()>> keys;
};

TEST_F(PromptsTest, APlainQuestionTakesOnlyItsKeysUpperCased) {
  for (int16_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    s.GraphicsMode = mode;
    port.TakeSent();
    fake.TakeScreen();
    CallerTypes("xn");
    std::string answer = "old";
    EXPECT_EQ(ChoicePrompt(s, answer, "YN", "Sure? "), "N");
    EXPECT_EQ(answer, "N");
    // Mode 0 shows no colours; mode 1 the label in the prompt colour.
    const std::string sent = port.TakeSent();
    EXPECT_EQ(Plain(sent), "Sure? N");
    if (mode == 1) {
      EXPECT_THAT(sent, HasSubstr("m"
                                  "Sure? "));  // an attribute sequence before the label
    } else {
      EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    }
    EXPECT_EQ(s.screen.CurrentPrompt, "");
    // The operator's status line is drawn for the question.
    EXPECT_THAT(fake.TakeScreen(), HasSubstr(kEsc + "[s" + kEsc + "[1;1H"));
  }
}

TEST_F(PromptsTest, AColourCallerGetsTheFramedBox) {
  s.GraphicsMode = 2;
  const std::string rule = C('7');
  const std::string box = rule + "\xDA" + std::string(7, '\xC4') + "\xC2\xC4\xBF" + C('9') +
                          "\r\n" + rule + "\xB3 " + C('1') + "Sure?" + rule + " \xB3 \xB3" +
                          C('9') + "\r\n" + rule + "\xC0" + std::string(7, '\xC4') +
                          "\xC1\xC4\xD9" + C('9') + kEsc + "[A" + kEsc + "[2D" + C('2');
  EXPECT_EQ(FramedField(s, "Sure?:", 1), box);  // the colon goes
  EXPECT_THAT(FramedField(s, "Sure?: ", 1), HasSubstr("Sure?: " + rule + " \xB3"));
  EXPECT_THAT(FramedField(s, "Name", 3), HasSubstr("\xC2\xC4\xC4\xC4\xBF"));
  EXPECT_THAT(FramedField(s, "Name", 3), HasSubstr(kEsc + "[4D"));

  // The box is the prompt while the caller thinks: Ctrl-T and F9 redraw it.
  std::string redrawn;
  keys.push_back([this] { port.Type("\x14"); });
  keys.push_back([this] { fake.console.Press(scan::kF9); });
  keys.push_back([this, &redrawn] {
    redrawn = s.screen.CurrentPrompt;
    port.Type("y");
  });
  std::string answer;
  EXPECT_EQ(ChoicePrompt(s, answer, "YN", "Sure?:"), "Y");
  EXPECT_EQ(redrawn, box);
  // On the screen: the box, the time display and the box again, F9's new
  // line and the box again, the answer in its cell and the line below.
  const std::string plain_box = "\xDA" + std::string(7, '\xC4') +
                                "\xC2\xC4\xBF\r\n\xB3 Sure? \xB3 \xB3\r\n\xC0" +
                                std::string(7, '\xC4') + "\xC1\xC4\xD9";
  const std::string sent = Plain(port.TakeSent());
  EXPECT_TRUE(sent.starts_with(plain_box)) << sent;  // no status line in mode 2
  EXPECT_THAT(sent,
              HasSubstr("Time Remaining: 55\r\n\r\n" + plain_box + "\r\n" + plain_box + "Y\r\n"));
  EXPECT_EQ(Count(sent, plain_box), 3u);
  EXPECT_TRUE(sent.ends_with("Y\r\n")) << sent;
  EXPECT_EQ(s.screen.CurrentPrompt, "");
}

TEST_F(PromptsTest, EnterAnswersASetWithCarriageReturn) {
  CallerTypes("a\r");
  std::string answer;
  EXPECT_EQ(ChoicePrompt(s, answer, "\rQ", "Go "), "\r");
}

TEST_F(PromptsTest, ALostCarrierGivesAnEmptyAnswer) {
  keys.push_back([this] { port.carrier = false; });
  std::string answer = "old";
  EXPECT_EQ(ChoicePrompt(s, answer, "YN", "Sure? "), "");
  EXPECT_EQ(answer, "");
}

TEST_F(PromptsTest, TheProgressBar) {
  s.GraphicsMode = 1;
  const std::string cells(10, '\xB2');
  ProgressBar(s, 10);
  std::string sent = port.TakeSent();
  EXPECT_EQ(Plain(sent), "\r\n[" + cells + "]");
  EXPECT_THAT(sent, HasSubstr(kEsc + "[34m" + cells));  // bright blue cells
  EXPECT_TRUE(sent.ends_with("]" + kEsc + "[11D")) << sent;
  ProgressBar(s, 80);
  EXPECT_EQ(Plain(port.TakeSent()), "\r\n");
  s.GraphicsMode = 0;
  ProgressBar(s, 10);
  EXPECT_EQ(port.TakeSent(), "\r\n");
}

}  // namespace
}  // namespace korvash
