/*
 * Keeps the operator's terminal in step with the node's screen by comparing two pictures of it.
 * Feed() and Repaint() change a libvterm model, whose callbacks note changes and count scrolled
 * lines; Render() then compares the model's cells with shown_, the record of what the terminal
 * displays, and sends the differences. The tracked cursor and pen save needless moves and colour
 * changes, which works only if the caller delivers all the bytes Render() appends, in order.
 * Whatever makes that record doubtful goes through Forget(), after which the next Render() clears
 * the terminal and draws again.
 */
#include "screen_view.h"

#include <vterm.h>

#include <algorithm>

#include "base/cp437.h"
#include "platform/console/vterm_guard.h"

namespace korvash::attach {
namespace {

void AppendNumber(unsigned value, std::string& out) {
  out += std::to_string(value);
}

// The code points of UTF-8 text that a terminal shows as characters (the
// controls, C1 included, are left out).
std::u32string Printable(std::string_view utf8) {
  std::u32string text;
  cp437::Utf8Decoder decoder;
  char32_t points[2];
  // Takes the number of code points the last byte produced, which is none in the middle of a
  // multi-byte character.
  auto keep = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (points[i] >= 0x20 && !(points[i] >= 0x7F && points[i] < 0xA0)) text += points[i];
    }
  };
  for (char c : utf8) keep(decoder.Feed(static_cast<uint8_t>(c), points));
  if (decoder.Finish()) text += cp437::Utf8Decoder::kInvalid;
  return text;
}

}  // namespace

// libvterm holds this object's address as the callbacks' user pointer, so the object must not move
// while vt lives. ScreenView keeps it on the heap behind a unique_ptr.
struct ScreenView::Model {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  int scrolled = 0;  // lines scrolled off the top since the last render
  bool changed = true;
  bool cursor_visible = true;
  VtermGuard guard;

  static int OnDamage(VTermRect, void* user) {
    static_cast<Model*>(user)->changed = true;
    return 1;
  }
  static int OnMoveCursor(VTermPos, VTermPos, int, void* user) {
    static_cast<Model*>(user)->changed = true;
    return 1;
  }
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    Model* model = static_cast<Model*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      model->cursor_visible = value->boolean != 0;
      model->changed = true;
    }
    return 1;
  }
  // Called once for each line that leaves the top of the screen. Render() turns the count into one
  // scroll of the terminal, which is much shorter than drawing every row again.
  static int OnPushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<Model*>(user)->scrolled;
    return 1;
  }
  static void OnOutput(const char*, size_t, void*) {
    // Answers to the node's queries go nowhere: the node asks its own
    // terminal, not this one.
  }

  Model() {
    vt = vterm_new(kScreenRows, kScreenColumns);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Model::OnOutput, this);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    // The entries go by position: damage, moverect, movecursor, settermprop, bell, resize,
    // sb_pushline, sb_popline. The table is static because libvterm keeps the pointer and does not
    // copy it.
    static const VTermScreenCallbacks callbacks = {
        &Model::OnDamage, nullptr, &Model::OnMoveCursor, &Model::OnTermProp,
        nullptr,          nullptr, &Model::OnPushLine,   nullptr,
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Model() { vterm_free(vt); }

  void Feed(std::string_view cp437) { guard.Feed(vt, cp437); }
};

ScreenView::ScreenView(ConsoleCharset charset)
    : charset_(charset),
      model_(std::make_unique<Model>()),
      shown_(static_cast<size_t>(kScreenRows * kScreenColumns)) {
  Forget();
}

// Defined here, where Model is complete, because the unique_ptr must be able to delete it.
ScreenView::~ScreenView() = default;

void ScreenView::Repaint(std::string_view cp437) {
  // The hard reset drops modes, margins and colours left by earlier output. Lines that scroll
  // while the repaint is fed say nothing about what the terminal shows, so the count goes back to
  // 0 and Render() finds the changes cell by cell.
  vterm_screen_reset(model_->screen, 1);
  model_->guard = VtermGuard();  // a sequence cut by the repaint is dropped
  model_->cursor_visible = true;
  model_->Feed(cp437);
  model_->scrolled = 0;
  model_->changed = true;
}

void ScreenView::Feed(std::string_view cp437) {
  model_->Feed(cp437);
}

void ScreenView::SetTerminalSize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  Forget();
}

void ScreenView::SetStatus(std::string_view left, std::string_view right) {
  if (status_left_ == left && status_right_ == right) return;
  status_left_ = std::string(left);
  status_right_ = std::string(right);
  bottom_dirty_ = true;
}

void ScreenView::SetPrompt(std::optional<std::string_view> utf8) {
  std::optional<std::string> prompt;
  if (utf8) prompt = std::string(*utf8);
  if (prompt == prompt_) return;
  prompt_ = prompt;
  bottom_dirty_ = true;
}

std::string ScreenView::SizeMessage() const {
  return "korvash-attach: the node's screen needs a terminal of 80x26 (80x25 without the "
         "status line); this one is " +
         std::to_string(columns_) + "x" + std::to_string(rows_) + ".";
}

// A cell that is not known equals no other cell, and an empty pen or cursor state matches no
// wanted one, so all of them are sent again. The model itself keeps its contents.
void ScreenView::Forget() {
  for (Cell& cell : shown_) cell.known = false;
  cleared_ = false;
  too_small_shown_ = false;
  bottom_dirty_ = true;
  cursor_row_ = cursor_column_ = -1;
  pen_.reset();
  cursor_visible_sent_.reset();
  model_->changed = true;
}

bool ScreenView::Dirty() const {
  if (!Fits()) return !too_small_shown_;
  return model_->changed || bottom_dirty_ || !cleared_;
}

ScreenView::Cell ScreenView::ModelCell(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(model_->screen, VTermPos{row, column}, &cell);
  Cell out;
  // An empty cell has 0 as its first code point and is drawn as a blank. Only the first code point
  // is kept, so combining marks are dropped.
  out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  out.pen = PenOfCell(cell);
  return out;
}

std::string ScreenView::ModelText(int row) const {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column) {
    cp437::AppendUtf8(ModelCell(row, column).ch, text);
  }
  return text;
}

void ScreenView::MoveTo(int row, int column, std::string& out) {
  // Callers pass rows from 0, so a cursor_row_ of -1 matches none of them and forces the move;
  // setting the row alone is enough to mark the position unknown. The sequence counts from 1: row
  // 24, column 0 is sent as 25;1.
  if (row == cursor_row_ && column == cursor_column_) return;
  out += "\x1b[";
  AppendNumber(static_cast<unsigned>(row + 1), out);
  out += ';';
  AppendNumber(static_cast<unsigned>(column + 1), out);
  out += 'H';
  cursor_row_ = row;
  cursor_column_ = column;
}

void ScreenView::SetPen(const Cell& cell, std::string& out) {
  if (pen_ && SamePen(*pen_, cell.pen)) return;
  AppendPen(cell.pen, out);
  pen_ = cell.pen;
}

void ScreenView::DrawCell(const Cell& cell, std::string& out) {
  if (charset_ == ConsoleCharset::kUtf8) {
    cp437::AppendUtf8(cell.ch, out);
  } else {
    const uint8_t byte = cp437::FromUnicode(cell.ch).value_or('?');
    out += static_cast<char>(byte);
    // A code page 437 terminal shows the PC's picture glyph for the
    // control bytes; another may take the byte as a control and not move:
    // either way the next cell is placed afresh.
    if (byte < 0x20 || byte == 0x7F) cursor_row_ = -1;
  }
  // The terminal has advanced by itself, so a run of changed neighbours needs a single move.
  ++cursor_column_;
  // At the last column the terminal waits to wrap: place the next afresh.
  if (cursor_column_ >= kScreenColumns) cursor_row_ = -1;
}

std::string ScreenView::TerminalText(std::string_view left, std::string_view right) const {
  std::u32string text = Printable(left);
  const std::u32string end = Printable(right);
  const size_t width = kScreenColumns;
  // The right text keeps its full length and the left one gives way, with a blank between them.
  // With 60 characters at the left and 30 at the right, the left is cut to 80 - 30 - 1 = 49,
  // padded to 50, and the line comes to 80. A right text of 80 or more is left out.
  if (end.size() < width) {
    text.resize(std::min(text.size(), width - end.size() - (end.empty() ? 0 : 1)));
    text.resize(width - end.size(), U' ');
    text += end;
  }
  text.resize(width, U' ');
  std::string out;
  for (char32_t c : text) {
    if (charset_ == ConsoleCharset::kUtf8) {
      cp437::AppendUtf8(c, out);
    } else {
      // Unlike in DrawCell(), the cursor is not placed again between characters here, so a byte
      // that might not advance it would shift the rest of the line.
      const uint8_t byte = cp437::FromUnicode(c).value_or('?');
      out += static_cast<char>(byte < 0x20 || byte == 0x7F ? '?' : byte);
    }
  }
  return out;
}

void ScreenView::DrawBottomLine(std::string_view left, std::string_view right, std::string& out) {
  const int row = HasStatusRow() ? kScreenRows : kScreenRows - 1;
  cursor_row_ = -1;
  MoveTo(row, 0, out);
  out += "\x1b[0;7m";
  out += TerminalText(left, right);
  out += "\x1b[0m";
  pen_ = DefaultPen();
  cursor_row_ = -1;
}

void ScreenView::Render(std::string& out) {
  if (!Fits()) {
    if (too_small_shown_) return;
    out += "\x1b[0m\x1b[r\x1b[2J\x1b[H";
    out += SizeMessage();
    // Forget() clears too_small_shown_, so the flag is set after it; the other way round, the
    // message would be sent at every call.
    Forget();
    too_small_shown_ = true;
    return;
  }
  const size_t width = kScreenColumns;
  const Cell blank;
  if (!cleared_) {
    // Default attributes, the whole terminal cleared, the scroll region
    // the node's rows (which homes the cursor).
    out += "\x1b[0m\x1b[r\x1b[2J\x1b[1;25r";
    // These blanks count as known, so after the clear only cells that differ from a default blank
    // are sent.
    std::fill(shown_.begin(), shown_.end(), blank);
    pen_ = blank.pen;
    cursor_row_ = cursor_column_ = 0;
    cleared_ = true;
    too_small_shown_ = false;
    bottom_dirty_ = true;
    model_->scrolled = 0;
  } else if (model_->scrolled > 0 && model_->scrolled < kScreenRows) {
    // The model scrolled up: so does the terminal's region, with blank
    // lines in the default colours coming in at the bottom.
    const size_t lines = static_cast<size_t>(model_->scrolled);
    // Many terminals fill incoming lines with the current background, hence the default pen first,
    // and a line feed scrolls only from the region's last row. For 3 lines, shown_ drops its first
    // 240 cells and gains 240 blanks, as the terminal does. This is a shortcut: the comparison
    // below corrects whatever still differs, and after 25 or more lines nothing is left to move.
    SetPen(blank, out);
    cursor_row_ = -1;
    MoveTo(kScreenRows - 1, 0, out);
    out.append(lines, '\n');
    std::move(shown_.begin() + static_cast<std::ptrdiff_t>(lines * width), shown_.end(),
              shown_.begin());
    std::fill(shown_.end() - static_cast<std::ptrdiff_t>(lines * width), shown_.end(), blank);
  }
  model_->scrolled = 0;

  // While the prompt stands on the node's last row, that row is not drawn.
  const bool prompt_over_screen = prompt_.has_value() && !HasStatusRow();
  const int drawn_rows = prompt_over_screen ? kScreenRows - 1 : kScreenRows;
  bool hidden = false;
  for (int row = 0; row < drawn_rows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell cell = ModelCell(row, column);
      Cell& shown = shown_[static_cast<size_t>(row) * width + static_cast<size_t>(column)];
      if (shown == cell) continue;
      if (!hidden) {
        out += "\x1b[?25l";  // no cursor running across the screen
        hidden = true;
        cursor_visible_sent_ = false;
      }
      MoveTo(row, column, out);
      SetPen(cell, out);
      DrawCell(cell, out);
      shown = cell;
    }
  }
  if (bottom_dirty_) {
    if (HasStatusRow()) {
      if (prompt_) {
        DrawBottomLine(*prompt_, {}, out);
      } else {
        DrawBottomLine(status_left_, status_right_, out);
      }
    } else if (prompt_) {
      DrawBottomLine(*prompt_, {}, out);
      // The prompt has overwritten this row, so its cells become unknown and are drawn again once
      // the prompt is gone.
      for (int column = 0; column < kScreenColumns; ++column) {
        shown_[static_cast<size_t>(kScreenRows - 1) * width + static_cast<size_t>(column)].known =
            false;
      }
    }
    bottom_dirty_ = false;
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(model_->state, &cursor);
  MoveTo(std::clamp(cursor.row, 0, kScreenRows - 1), std::clamp(cursor.col, 0, kScreenColumns - 1),
         out);
  // An empty optional differs from both true and false, so the state is sent after Forget(). It is
  // also sent when drawing hid a cursor that the model shows.
  if (cursor_visible_sent_ != model_->cursor_visible) {
    out += model_->cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_visible_sent_ = model_->cursor_visible;
  }
  model_->changed = false;
}

std::string ScreenView::Closing(std::string_view last_line) const {
  std::string out = "\x1b[0m\x1b[r\x1b[?25h";
  if (Fits()) {
    // Counted from 1: with a status line on row 26 the shell continues on row 27. If the terminal
    // ends before that, a line feed on its last row scrolls the whole terminal up by one to make
    // room.
    const int below = kScreenRows + (HasStatusRow() ? 2 : 1);
    if (below <= rows_) {
      out += "\x1b[" + std::to_string(below) + ";1H\x1b[2K";
    } else {
      out += "\x1b[" + std::to_string(rows_) + ";1H\r\n";
    }
  } else {
    out += "\r\n";
  }
  if (!last_line.empty()) {
    out += TerminalText(last_line);
    // Blanks that pad the text to the screen's width are not wanted here.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\r\n";
  }
  return out;
}

}  // namespace korvash::attach
