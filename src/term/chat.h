// The two chats between the operator and the caller.
#pragma once

#include <array>
#include <string>

namespace korvash {

struct Node;

// F1 with no chat running: both sides type into one chat line after the
// other until F1 is pressed again (EndLineChat, seen by the chat's own key
// wait) or the caller is gone.  The minutes of the chat are given back.
void LineChat(Node& s);
// F1 while the line chat runs.
void EndLineChat(Node& s);

// Adds the minutes since ChatStart to TimeAdjust: a chat does not use up
// the caller's time.
void GiveBackChatMinutes(Node& s);

// Shift-F1 on a remote node with no chat running: the operator types in the
// upper window, the caller in the lower one, until the operator presses
// Escape.  The minutes of the chat are given back.
void SplitScreenChat(Node& s);

// One side's window of the split-screen chat.
struct ChatWindow {
  static constexpr int kRows = 10;
  int first_row = 2;                     // the screen row of the window's row 1
  int row = 1;                           // the cursor's row within the window, 1..10
  int column = 1;                        // the cursor's column, from 1
  std::string line;                      // the line being typed
  std::array<std::string, kRows> lines;  // the finished lines, rows 1..10
};

// Takes one character typed on the window's side: Backspace (8, and the
// Delete byte 127) removes the last character, Enter (13) finishes the
// line, another printable character is added, and a line longer than 78
// breaks at its last blank from position 41 on, the rest going on to the
// next row.  Other control characters are not shown.  The window scrolls
// by six rows when a line on its last row is finished.
void ChatWindowChar(Node& s, ChatWindow& window, char c);

}  // namespace korvash
