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
// The output reaches libvterm through VtermGuard, as it reaches
// korvash-attach's model: what one model is fed, so is the other.
//
// libvterm gives back the cells, the cursor's place and the current
// attributes, but not the scroll region, the saved cursor or the modes: the
// model follows those from the sequences it reads, so
// that the repaint carries them and a terminal drawn from it goes on as
// the console's own does.
//
// The output is code page 437 with escape sequences, as a terminal in code
// page 437 gets it: the bytes 07, 08, 09, 0A, 0D and 1B are controls, every
// other byte (00 aside) a character.  No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/screen_pen.h"
#include "platform/console/vterm_guard.h"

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
  // ANSI terminal of 80 by 25 and leaves it as the console's stands:
  // attributes reset and the screen cleared, each row's cells with their
  // attributes, the scroll region, the saved cursor and the modes, then
  // the cursor's place and visibility and the current attributes last (a
  // cursor that a restore left outside the region under origin mode is put
  // back by a restore, which brings them, and the saved cursor is then not
  // carried).  It holds only whole sequences.  Not carried: a cursor that
  // waits at the last column to wrap (it stands on that column), tab stops
  // set by the stream and left and right margins, which libvterm does not
  // give back and the console never sets.
  std::string Repaint();

  // For tests: the characters of a row (code page 437, trailing blanks
  // kept) and the cursor.
  std::string RowText(int row);
  int CursorRow();
  int CursorColumn();

  // How many bytes the model has read (the rest were passed over).
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  class GuardedReader;

  // What libvterm does not give back, followed from the sequences read.
  struct Modes {
    int region_top = 0, region_bottom = kRows;  // rows, from 0, bottom excluded
    bool side_margins = false;                  // DECLRMM
    bool origin = false, autowrap = true, insert = false, newline = false;
  };
  struct SavedCursor {
    int row = 0, column = 0;
    Pen pen = DefaultPen();
    bool visible = true;
  };

  void ReadLog();
  void Read(std::string_view cp437);
  void ReadSequence(std::string_view sequence);
  void Flush();
  Pen CurrentPen() const;
  bool WholeScreenRegion() const {
    return modes_.region_top == 0 && modes_.region_bottom == kRows && !modes_.side_margins;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  std::string log_;
  std::string utf8_;  // read and not yet written into the model
  VtermGuard guard_;
  uint64_t bytes_read_ = 0;
  bool cursor_visible_ = true;
  Modes modes_;
  std::optional<SavedCursor> saved_;
};

}  // namespace korvash
