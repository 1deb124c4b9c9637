#include "platform/console/screen_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fakes/reference_screen.h"

namespace korvash {
namespace {

// The model fed in pieces of `piece` bytes; its repaint on a fresh terminal
// must show what the whole stream shows.
void ExpectRepaintShowsStream(const std::string& stream, size_t piece, const std::string& what) {
  ScreenModel model;
  for (size_t at = 0; at < stream.size(); at += piece) model.Take(stream.substr(at, piece));
  const std::string repaint = model.Repaint();
  EXPECT_EQ(PictureOf(repaint), PictureOf(stream)) << what;
  // A repaint holds whole sequences only: it ends on the attributes' 'm'.
  EXPECT_EQ(repaint.back(), 'm') << what;
}

TEST(ScreenModel, RepaintShowsTheScreenOfTheWholeStream) {
  struct Case {
    const char* what;
    std::string stream;
  };
  std::string long_text;
  for (int line = 0; line < 20000; ++line)
    long_text += "line " + std::to_string(line) + " of a text that is typed out\r\n";
  const Case cases[] = {
      {"empty", ""},
      {"colours and the status line",
       "\x1b[2J\x1b[H\x1b[1;33;44mWelcome\x1b[0m\r\nName: \x1b[s\x1b[1;1H\x1b[7m Sysop \xb3 60 "
       "\x1b[0m\x1b[u\x1b[32mbob"},
      {"code page 437 boxes and glyphs", "\xc9\xcd\xbb\r\n\xba\x01\x02\xba\r\n\xc8\xcd\xbc\x7f"},
      {"hidden cursor and 256 colours", "\x1b[?25l\x1b[38;5;200mx\x1b[48;5;17my\x1b[92;101mz"},
      {"bottom right corner written", "\x1b[25;80H\x1b[41m#\x1b[0m\x1b[10;10H"},
      {"a long text past the log's limit, then a prompt",
       long_text + "\x1b[1;36mMore (Y/n)? \x1b[0;5m"},
      {"a long text in a scroll region", "\x1b[3;20r\x1b[20;1H" + long_text + "end"},
      {"a long text after a region is set back", "\x1b[3;20r\x1b[r\x1b[44m" + long_text + "x"},
      {"a long text without carriage returns", "\x1b[5;30H" + std::string(60000, '\n') + "abc"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1} << 20, size_t{7}, size_t{4093}}) {
      if (piece == 7 && c.stream.size() > 100000) continue;
      ExpectRepaintShowsStream(c.stream, piece,
                               std::string(c.what) + " in pieces of " + std::to_string(piece));
    }
  }
}

// REP with no character before it made libvterm repeat nothing for ever;
// ANSI.SYS never knew REP, so the model leaves it out and goes on.
TEST(ScreenModel, LeavesOutARepeatWithNothingToRepeat) {
  ScreenModel model;
  model.Take("\x1b[H\x1b[1;3bok\x1b[5b");
  EXPECT_EQ(model.RowText(0).substr(0, 3), "ok ");
}

// An operator who attaches mid-session is drawn the repaint, then gets the
// rest of the output: the screen must go on as it does for one who was
// there from the start, so the repaint carries what libvterm keeps beside
// the cells (the scroll region, the saved cursor, the modes).
TEST(ScreenModel, ARepaintGoesOnAsTheWholeStreamDoes) {
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "more " + std::to_string(line) + "\r\n";
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"a scroll region and a saved cursor",
       "\x1b[2J\x1b[5;20r\x1b[22;1H\x1b[1;32mfooter\x1b[0m\x1b[6;3H\x1b[33m\x1b[s\x1b[0m\x1b[18;1H",
       lines + "\x1b[u=saved" + lines},
      {"ANSI.SYS's save of a status line",
       "\x1b[2J\x1b[1;24r\x1b[24;1Hprompt> \x1b[s\x1b[25;1H\x1b[7m status \x1b[0m\x1b[u",
       "typed\x1b[s\x1b[25;1H\x1b[7m changed \x1b[0m\x1b[uon" + lines},
      {"DEC's save with the cursor hidden",
       "\x1b[10;40H\x1b[?25l\x1b[5;44m\x1b"
       "7\x1b[?25h\x1b[0m\x1b[H",
       "a\x1b"
       "8b"},
      {"origin mode in a region", "\x1b[3;12r\x1b[?6h\x1b[4;5Hin",
       "\x1b[1;1Htop\x1b[20;1Hlow" + lines},
      {"autowrap off, insert and newline modes", "\x1b[?7l\x1b[4h\x1b[20h\x1b[5;1Habc\x1b[5;1H",
       "XY" + std::string(100, 'w') + "\nnext"},
      {"a region set in a way of its own", "\x1b[0;0r\x1b[30;40r\x1b[8r\x1b[12;1H", lines},
      {"a save kept through a reset",
       "\x1b[7;7H\x1b"
       "7\x1b"
       "c\x1b[3;9r",
       "\x1b"
       "8here" +
           lines},
  };
  for (const Case& c : cases) {
    ScreenModel model;
    model.Take(c.before);
    EXPECT_EQ(PictureOf(model.Repaint() + c.after), PictureOf(c.before + c.after)) << c.what;
  }
}

TEST(ScreenModel, RandomStreamsOfConsolePieces) {
  std::mt19937 random(20);
  for (int round = 0; round < 60; ++round) {
    std::string choices;
    const int length = 1 + static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) choices += static_cast<char>(random() % 256);
    ExpectRepaintShowsStream(ConsoleStreamOf(choices), 1 + random() % 5000,
                             "round " + std::to_string(round));
  }
}

TEST(ScreenModel, ReadsLazilyAndPassesOverTextThatScrolledAway) {
  ScreenModel model;
  model.Take("\x1b[1;31mred text\r\n");
  EXPECT_EQ(model.bytes_read(), 0u);  // nothing read until asked or full
  std::string text;
  for (int line = 0; line < 200000; ++line) text += "a line of the typed file\r\n";
  model.Take(text);
  EXPECT_EQ(model.RowText(23).substr(0, 24), "a line of the typed file");
  EXPECT_EQ(model.CursorRow(), 24);
  EXPECT_EQ(model.CursorColumn(), 0);
  // Only the last lines of each log were read.
  EXPECT_LT(model.bytes_read(), text.size() / 20);
}

}  // namespace
}  // namespace korvash
