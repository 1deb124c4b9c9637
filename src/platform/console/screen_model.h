// The console's screen as the operator's terminal shows it: 80 columns by
// 25 rows, with colours, attributes and the cursor, kept by a terminal
// model (libvterm) of the console's output, so that an operator who
// attaches later can be shown the screen as it stands.
//
// The output is taken into a bounded log and the model reads the log only
// when it fills or when the screen is asked for, so that keeping the screen
// costs the program's output next to nothing.  When it reads the log, a run
// of text without escape sequences that holds enough line feeds to scroll
// everything before it off the screen is read from its last such point
// only: the text before that point cannot show, and what it would change
// (the cursor and the cells) the rest of the run sets again.  This holds
// while the scroll region is the whole screen, which is followed for the
// purpose; a run read under a narrower region is read whole.
//
// An escape sequence is read when it is complete; one that libvterm cannot
// take safely (too long, too many arguments) is not read, nor are strings
// (OSC, DCS), which change nothing on the screen.
//
// The output is code page 437 with escape sequences, as a terminal in code
// page 437 gets it: the bytes 07, 08, 09, 0A, 0D and 1B are controls, every
// other byte (00 aside) a character.  No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/cursor_saves.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace korvash {

class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr size_t kLogLimit = 256 * 1024;

  ScreenModel();
  ~ScreenModel();
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  // The console's output, in order.
  void Take(std::string_view cp437) {
    log_.append(cp437);
    if (log_.size() >= kLogLimit) ReadLog();
  }

  // A byte stream (code page 437) that draws the screen from scratch on an
  // ANSI terminal of 80 by 25: attributes reset and the screen cleared, each
  // row's cells with their attributes, the cursor's visibility and place,
  // and the current attributes last.  It holds only whole sequences.
  std::string Repaint();

  // For tests: the characters of a row (code page 437, trailing blanks
  // kept) and the cursor.
  std::string RowText(int row);
  int CursorRow();
  int CursorColumn();

  // How many bytes the model has read (the rest were passed over).
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  enum class Scan { kGround, kEscape, kCsi, kString, kStringEscape };

  void ReadLog();
  void Read(std::string_view cp437);
  void EndCsi(char final_byte);

  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  std::string log_;
  std::string utf8_;  // the piece read, as UTF-8
  CursorSaveTranslator saves_;
  std::string translated_;
  uint64_t bytes_read_ = 0;
  bool cursor_visible_ = true;

  // Following the escape sequences across the log's pieces.
  Scan scan_ = Scan::kGround;
  std::string parameters_;  // of the CSI sequence being scanned
  std::string sequence_;    // the sequence being scanned, read when it is complete
  size_t separators_ = 0;
  bool whole_screen_region_ = true;
};

// Feeds UTF-8 to a libvterm terminal in pieces that it takes (a piece that
// ends inside a character would be read as bad bytes).
void WriteToTerminalModel(VTerm* vt, std::string_view utf8);

}  // namespace korvash
