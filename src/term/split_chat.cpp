#include <optional>
#include <string>

#include "base/control_bytes.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/chat.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"

namespace korvash {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kRuleCharacter = '\xC4';  // 196
constexpr int kScreenColumns = 80;
constexpr size_t kLongestLine = 78;
constexpr size_t kLeastBreak = 41;  // a blank before this position is no word break
constexpr int kKeptRows = 4;        // rows left on the window when it scrolls
constexpr int kOperatorFirstRow = 2;
constexpr int kCallerFirstRow = 13;

void MoveToCursor(Node& s, const ChatWindow& w) {
  MoveCursor(s, w.first_row + w.row - 1, w.column);
}

// Finishes the line on the window's current row and begins the next one
// with `carried` (the word moved down from the end of a long line).
void NewLine(Node& s, ChatWindow& w, const std::string& carried) {
  w.lines[static_cast<size_t>(w.row - 1)] = w.line;
  w.line.clear();
  if (w.row == ChatWindow::kRows) {
    // The last four lines move to the top; the rest of the window is empty.
    for (int r = 1; r <= ChatWindow::kRows; ++r) {
      const size_t at = static_cast<size_t>(r - 1);
      w.lines[at] = r <= kKeptRows ? w.lines[at + ChatWindow::kRows - kKeptRows] : std::string();
    }
    for (int r = 1; r <= ChatWindow::kRows; ++r) {
      MoveCursor(s, w.first_row + r - 1, 1);
      Emit(s, std::string{kEsc} + "[K");
      if (r <= kKeptRows) Emit(s, w.lines[static_cast<size_t>(r - 1)]);
    }
    w.row = kKeptRows;
  }
  ++w.row;
  w.column = 1;
  MoveToCursor(s, w);
  Emit(s, carried);
  w.line = carried;
  w.column += static_cast<int>(carried.size());
}

// A line that has grown past 78 characters goes on to the next row: from
// its last blank at position 41 or later, or whole when there is none.
void BreakLine(Node& s, ChatWindow& w) {
  size_t blank = 0;  // position from 1; 0 = none
  for (size_t p = w.line.size(); p >= kLeastBreak; --p) {
    if (w.line[p - 1] == ' ') {
      blank = p;
      break;
    }
  }
  std::string carried;
  if (blank != 0) {
    carried = w.line.substr(blank);
    w.line.resize(blank - 1);
    EraseChars(s, static_cast<int>(carried.size()));
  }
  EmitNewLine(s);
  NewLine(s, w, carried);
}

void DrawFrame(Node& s) {
  Emit(s, s.NormalColour);
  const std::string rule(kScreenColumns, kRuleCharacter);
  for (int row : {12, 1, 23}) {
    MoveCursor(s, row, 1);
    Emit(s, rule);
  }
  auto centred = [&](int row, const std::string& name) {
    const std::string text = " " + name + " ";
    MoveCursor(s, row, (kScreenColumns - static_cast<int>(text.size())) / 2);
    Emit(s, text + s.NormalColour);
  };
  centred(1, BlankControlBytes(s.HostConfig.SysopName()));
  centred(23, BlankControlBytes(s.UserRecord.UserHandle()));
}

// Blocks until the caller or the operator may have typed.  A line without
// carrier is no longer watched, as its hang-up would end every wait.
void WaitForEitherSide(Node& s) {
  WatchLine(s, s.Online);
  s.io.waiter.WaitUntil(Waiter::kForever);
}

}  // namespace

void ChatWindowChar(Node& s, ChatWindow& w, char c) {
  MoveToCursor(s, w);
  if (c == '\b' || c == '\x7f') {
    if (w.line.empty()) return;
    --w.column;
    EraseChars(s, 1);
    w.line.pop_back();
    return;
  }
  if (c == '\r') {
    EmitNewLine(s);
    NewLine(s, w, std::string());
    return;
  }
  // Other control characters would reach the other side's terminal as
  // commands of its own.
  if (static_cast<unsigned char>(c) < 32) return;
  w.line += c;
  Emit(s, std::string_view(&c, 1));
  ++w.column;
  if (w.line.size() > kLongestLine) BreakLine(s, w);
}

void SplitScreenChat(Node& s) {
  s.ChatActive = true;
  s.ChatStart = static_cast<int16_t>(MinuteOfDay(s));
  ClearScreen(s);
  ChatWindow operator_side;
  operator_side.first_row = kOperatorFirstRow;
  ChatWindow caller_side;
  caller_side.first_row = kCallerFirstRow;
  DrawFrame(s);

  // Only Escape at the local keyboard ends the chat: neither the caller's
  // time nor the idle limit applies, and a lost carrier only stops the
  // output.  A console that has gone can send no Escape, so it ends the
  // chat as well.
  for (;;) {
    s.screen.LinesShown = 0;
    CheckCarrier(s);
    bool typed = false;
    if (s.Online && PortCharReady(s, s.port)) {
      ChatWindowChar(s, caller_side, static_cast<char>(PortReadChar(s, s.port)));
      typed = true;
    }
    if (std::optional<Key> key = s.io.console.ReadKey()) {
      if (!key->extended && key->code == 27) break;
      // An extended key types nothing.
      if (!key->extended) ChatWindowChar(s, operator_side, static_cast<char>(key->code));
      typed = true;
    } else if (s.io.console.Gone()) {
      break;
    }
    if (!typed) WaitForEitherSide(s);
  }

  EmitLine(s, std::string{kEsc} + "[2JChat Mode Terminated.");
  EmitNewLine(s);
  Emit(s, s.screen.CurrentPrompt);
  s.Online = true;
  s.ChatActive = false;
  GiveBackChatMinutes(s);
}

}  // namespace korvash
