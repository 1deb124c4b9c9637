// The node's screen in the operator's terminal.
//
// The node sends its console's bytes (code page 437 with ANSI escape
// sequences) for a screen of 80 columns by 25 rows.  The operator's
// terminal is rarely that size, so the bytes are not passed on as they are:
// they feed a terminal model of the node's screen, and Render() draws on
// the operator's terminal what changed in the model since the last call.
// The node's screen stands at the top left, the terminal's scroll region
// is its 25 rows (a whole-screen scroll of the model is sent as a scroll of
// that region), and the client's own status line is the row below it.  No
// sequence from the node reaches the terminal, so nothing the node sends
// can draw outside its 80 by 25 cells or change the terminal's modes.
//
// Nothing here does I/O: bytes in, bytes for the terminal out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/screen_pen.h"

namespace korvash::attach {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

class ScreenView {
 public:
  explicit ScreenView(ConsoleCharset charset);
  ~ScreenView();
  ScreenView(const ScreenView&) = delete;
  ScreenView& operator=(const ScreenView&) = delete;

  // A repaint: the screen is drawn afresh from these bytes.
  void Repaint(std::string_view cp437);
  // The console's bytes as they come.
  void Feed(std::string_view cp437);

  // The operator's terminal, in rows and columns.  Everything is drawn
  // again at the next Render().
  void SetTerminalSize(int rows, int columns);
  // The status line's texts (UTF-8), one at its left and one at its right
  // end; the left one is cut where both do not fit.  The prompt, while one
  // is shown, stands in its place (on the node's last row when the
  // terminal has no row below the screen).
  void SetStatus(std::string_view left, std::string_view right);
  void SetPrompt(std::optional<std::string_view> utf8);

  // What the terminal is: big enough for the screen, and for the status
  // line below it too.
  bool Fits() const { return rows_ >= kScreenRows && columns_ >= kScreenColumns; }
  bool HasStatusRow() const { return rows_ > kScreenRows && columns_ >= kScreenColumns; }
  // The message for a terminal too small for the screen.
  std::string SizeMessage() const;

  // Whether Render() has something to draw.
  bool Dirty() const;
  // Appends to `out` the bytes that bring the terminal up to date.
  void Render(std::string& out);
  // The bytes that leave the terminal as the operator's shell expects it
  // (whole-terminal scrolling, default attributes, the cursor shown, on a
  // fresh line below the screen), followed by `last_line` when it is not
  // empty.
  std::string Closing(std::string_view last_line) const;

  // For tests: the model's cell at (row, column), from 0, as UTF-8.
  std::string ModelText(int row) const;

 private:
  struct Cell {
    char32_t ch = U' ';
    Pen pen = DefaultPen();
    bool known = true;  // false: the terminal may show anything there
    bool operator==(const Cell& other) const {
      return known && other.known && ch == other.ch && SamePen(pen, other.pen);
    }
  };

  struct Model;

  Cell ModelCell(int row, int column) const;
  void DrawCell(const Cell& cell, std::string& out);
  void MoveTo(int row, int column, std::string& out);
  void SetPen(const Cell& cell, std::string& out);
  void DrawBottomLine(std::string_view left, std::string_view right, std::string& out);
  std::string TerminalText(std::string_view left, std::string_view right = {}) const;
  void Forget();

  ConsoleCharset charset_;
  std::unique_ptr<Model> model_;
  int rows_ = kScreenRows + 1;
  int columns_ = kScreenColumns;

  // What the terminal shows of the node's screen, row by row.
  std::vector<Cell> shown_;
  bool cleared_ = false;  // the terminal has been set up for this size
  bool too_small_shown_ = false;
  std::string status_left_, status_right_;
  std::optional<std::string> prompt_;
  bool bottom_dirty_ = true;
  // Where the terminal's cursor is (-1: unknown) and its pen.
  int cursor_row_ = -1, cursor_column_ = -1;
  std::optional<Pen> pen_;
  std::optional<bool> cursor_visible_sent_;
};

}  // namespace korvash::attach
