/*
 * Checks the view from the terminal's side: the bytes it renders are fed to a TerminalModel, and
 * the resulting picture is compared with that of a plain 80x25 model given the node's bytes
 * directly. Most cases follow the same path of setting a size, feeding, rendering and feeding the
 * output on. Where one terminal receives several renders, it must get all of them in order,
 * because each holds only the changes since the one before.
 */
#include "screen_view.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/terminal_model.h"

namespace korvash::attach {
namespace {

using testing::TerminalModel;

// The console's bytes: a coloured title, lines that wrap at 80 columns, a
// cursor move past the last row, enough lines to scroll, the PC's boxes.
std::string ConsoleStream() {
  // The 100 letters wrap into rows of 80 and 20, and the 30 lines push the title off the top. Row
  // 40 does not exist, so that text lands on row 25. The 85 letters on row 24 leave five at the
  // start of row 25, without a scroll.
  std::string s = "\x1b[2J\x1b[H\x1b[1;33;44m Title \x1b[0m\r\n";
  s += std::string(100, 'w') + "\r\n";
  for (int i = 0; i < 30; ++i) s += "line " + std::to_string(i) + "\r\n";
  s += "\x1b[40;70Hclamped";
  s += "\x1b[12;10H\xC9\xCD\xBB\x1b[7m rev \x1b[0m\x01";
  s += "\x1b[24;1H" + std::string(85, 'z');
  return s;
}

// What a terminal of 80x25 shows of the same bytes.
struct Reference {
  // The false makes the model read bytes as code page 437, as the node sends them, instead of
  // UTF-8.
  TerminalModel model{kScreenRows, kScreenColumns, false};
};

void ExpectSameScreen(const TerminalModel& shown, const TerminalModel& reference) {
  for (int row = 0; row < kScreenRows; ++row) {
    EXPECT_EQ(shown.Text(row, 0, kScreenColumns), reference.Text(row)) << "row " << row;
    for (int column = 0; column < kScreenColumns; ++column) {
      // A fatal check leaves only this function, at the first wrong cell, which avoids up to 2000
      // failures for one mistake; the calling test goes on.
      ASSERT_EQ(shown.Attributes(row, column), reference.Attributes(row, column))
          << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(shown.cursor_row(), reference.cursor_row());
  EXPECT_EQ(shown.cursor_column(), reference.cursor_column());
}

TEST(ScreenView, ALargerTerminalShowsTheNodesScreenAtTheTopLeftAndNothingElse) {
  // Drawn after every piece (scrolls and changes) and all at once.
  for (size_t piece : {size_t{7}, size_t{100000}}) {
    // Pieces of 7 bytes cut through escape sequences and scroll line by line between renders, so
    // the terminal's own scrolling is used. The large piece takes the whole stream in one render,
    // which starts from a cleared terminal.
    ScreenView view(ConsoleCharset::kUtf8);
    view.SetTerminalSize(40, 120);
    view.SetStatus("node 1: you hold the keyboard", "Ctrl-] d: detach");
    TerminalModel terminal(40, 120);
    Reference reference;
    const std::string stream = ConsoleStream();
    for (size_t at = 0; at < stream.size(); at += piece) {
      const std::string part = stream.substr(at, piece);
      view.Feed(part);
      reference.model.Feed(part);
      std::string out;
      view.Render(out);
      terminal.Feed(out);
    }
    ExpectSameScreen(terminal, reference.model);
    EXPECT_EQ(terminal.Text(kScreenRows).substr(0, 29), "node 1: you hold the keyboard");
    EXPECT_NE(terminal.Text(kScreenRows).find("Ctrl-] d: detach"), std::string::npos);
    EXPECT_EQ(terminal.Attributes(kScreenRows, 0), "fg=default bg=default reverse");
    for (int row = 0; row < 40; ++row) {
      EXPECT_EQ(terminal.Text(row, kScreenColumns), std::string(40, ' ')) << "row " << row;
      if (row > kScreenRows) {
        EXPECT_EQ(terminal.Text(row), std::string(120, ' ')) << row;
      }
    }
    EXPECT_FALSE(view.Dirty());
  }
}

TEST(ScreenView, ARepaintReplacesTheScreenAndAResizeDrawsEverythingAgain) {
  ScreenView view(ConsoleCharset::kUtf8);
  view.SetTerminalSize(30, 90);
  view.Feed("old text everywhere\r\n\x1b[31mred");
  std::string out;
  view.Render(out);
  // The output of the first render is thrown away and the new terminal sees only the second, so
  // anything the view wrongly took as already shown would be missing there.
  view.Repaint("\x1b[0m\x1b[2J\x1b[Hnew\x1b[5;5Hfive");
  view.SetTerminalSize(26, 80);
  out.clear();
  view.Render(out);
  TerminalModel terminal(26, 80);
  terminal.Feed(out);  // a terminal that shows nothing of before
  Reference reference;
  reference.model.Feed("\x1b[2J\x1b[Hnew\x1b[5;5Hfive");
  ExpectSameScreen(terminal, reference.model);
}

TEST(ScreenView, WithoutARowBelowThePromptStandsOnTheLastRowAndGoesAgain) {
  ScreenView view(ConsoleCharset::kUtf8);
  view.SetTerminalSize(25, 80);
  EXPECT_TRUE(view.Fits());
  EXPECT_FALSE(view.HasStatusRow());
  view.SetStatus("node 2: nobody holds the keyboard", "");
  view.Feed("\x1b[25;1Hbottom row");
  TerminalModel terminal(25, 80);
  std::string out;
  view.Render(out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.Text(24).substr(0, 10), "bottom row");
  view.SetPrompt("d detach");
  out.clear();
  view.Render(out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.Text(24).substr(0, 8), "d detach");
  // Nothing new comes from the node here: the row must return from the model, and the cursor must
  // go back to the column after its ten characters.
  view.SetPrompt(std::nullopt);
  out.clear();
  view.Render(out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.Text(24).substr(0, 11), "bottom row ");
  EXPECT_EQ(terminal.cursor_row(), 24);
  EXPECT_EQ(terminal.cursor_column(), 10);
}

TEST(ScreenView, ATooSmallTerminalIsToldTheSizeNeeded) {
  ScreenView view(ConsoleCharset::kUtf8);
  view.SetTerminalSize(24, 80);
  EXPECT_FALSE(view.Fits());
  view.Feed("text");
  std::string out;
  view.Render(out);
  TerminalModel terminal(24, 80);
  // The message is longer than 80 characters and wraps, so the checks search the first three rows
  // together.
  terminal.Feed(out);
  EXPECT_NE(terminal.Rows(3, 80).find("80x26"), std::string::npos) << terminal.Rows(3, 80);
  EXPECT_NE(terminal.Rows(3, 80).find("this one is 80x24"), std::string::npos);
  EXPECT_FALSE(view.Dirty());
  view.SetTerminalSize(26, 100);
  EXPECT_TRUE(view.Dirty());
}

TEST(ScreenView, TheCharsetDecidesHowThePcsCharactersReachTheTerminal) {
  const std::string boxes = "\xC9\xCD\xBB\x01";
  ScreenView utf8(ConsoleCharset::kUtf8), cp437(ConsoleCharset::kCp437);
  for (ScreenView* view : {&utf8, &cp437}) {
    view->SetTerminalSize(26, 80);
    view->Feed(boxes);
  }
  std::string as_utf8, as_cp437;
  utf8.Render(as_utf8);
  cp437.Render(as_cp437);
  EXPECT_NE(as_utf8.find("╔═╗☺"), std::string::npos);
  EXPECT_EQ(as_utf8.find('\xC9'), std::string::npos);
  // The four bytes stand together because neighbouring cells are drawn without a move between
  // them; only after the control byte 1 is the next cell placed afresh.
  EXPECT_NE(as_cp437.find(boxes), std::string::npos);
  TerminalModel terminal(26, 80, false);
  terminal.Feed(as_cp437);
  EXPECT_EQ(terminal.Text(0, 0, 5), "╔═╗☺ ");
}

TEST(ScreenView, ClosingGivesTheTerminalBackBelowTheScreen) {
  ScreenView view(ConsoleCharset::kUtf8);
  view.SetTerminalSize(30, 80);
  view.Feed("\x1b[?25l\x1b[1;31mscreen");
  std::string out;
  view.Render(out);
  // The node has hidden its cursor, so Render() does not show it, and the sequence that does can
  // only come from Closing(). The screen ends at row 25 and the status line is row 26, so the text
  // goes to row 27, which is index 26.
  out += view.Closing("korvash-attach: detached from node 1");
  out += "after";
  TerminalModel terminal(30, 80);
  terminal.Feed(out);
  EXPECT_EQ(terminal.Text(26).substr(0, 36), "korvash-attach: detached from node 1");
  // The whole terminal scrolls again and the attributes are the default.
  EXPECT_EQ(terminal.Text(27).substr(0, 5), "after");
  EXPECT_EQ(terminal.Attributes(27, 0), "fg=default bg=default");
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
  EXPECT_NE(out.rfind("\x1b[r"), std::string::npos);
}

}  // namespace
}  // namespace korvash::attach
