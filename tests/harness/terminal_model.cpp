/*
 * Runs libvterm as a screen held in memory: bytes go in through a guard and come out as UTF-8
 * text, attribute strings and cursor positions. The Vt struct owns the libvterm instance together
 * with the guard, which is kept between calls, so a stream may be fed in pieces. The readers take
 * their answers straight from libvterm and cache nothing, so each shows the state after the last
 * Feed.
 */
#include "harness/terminal_model.h"

#include <vterm.h>

#include "base/cp437.h"
#include "platform/console/vterm_guard.h"

namespace korvash::testing {

struct TerminalModel::Vt {
  VTerm* vt = nullptr;
  VtermGuard guard;
  VTermScreen* screen = nullptr;
  // The screen belongs to the VTerm and goes with it, so only vt is freed.
  ~Vt() {
    if (vt != nullptr) vterm_free(vt);
  }
};

TerminalModel::TerminalModel(int rows, int columns, bool utf8)
    : vt_(std::make_unique<Vt>()), rows_(rows), columns_(columns), utf8_(utf8) {
  vt_->vt = vterm_new(rows, columns);
  vterm_set_utf8(vt_->vt, 1);
  // Replies that libvterm makes to queries in the stream are dropped, as there is no program here
  // to read them.
  vterm_output_set_callback(
      vt_->vt, [](const char*, size_t, void*) {}, nullptr);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  // libvterm wants a reset before a screen's first use; the 1 asks for a hard one.
  vterm_screen_reset(vt_->screen, 1);
}

// Defaulted here because unique_ptr needs the complete Vt to delete it, and the header only
// declares that type.
TerminalModel::~TerminalModel() = default;

void TerminalModel::Feed(std::string_view bytes) {
  // Through the guard that the console's models are fed through: ANSI.SYS's
  // cursor saves are DEC's, as xterm takes them.
  if (!utf8_) {
    vt_->guard.Feed(vt_->vt, bytes);
    return;
  }
  std::string passed;
  vt_->guard.Pass(bytes, passed);
  vterm_input_write(vt_->vt, passed.data(), passed.size());
}

std::string TerminalModel::Text(int row, int column, int width) const {
  // A negative width means up to the right edge: column 70 of 80 gives 10.
  if (width < 0) width = columns_ - column;
  std::string text;
  for (int c = column; c < column + width; ++c) {
    VTermScreenCell cell;
    vterm_screen_get_cell(vt_->screen, VTermPos{row, c}, &cell);
    // An unwritten cell holds 0 and becomes a space, so later text keeps its column. Only the
    // cell's first code point is taken; combining marks are left out.
    cp437::AppendUtf8(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), text);
  }
  return text;
}

std::string TerminalModel::Rows(int count, int width) const {
  std::string text;
  for (int row = 0; row < count; ++row) {
    if (row > 0) text += '\n';
    text += Text(row, 0, width);
  }
  return text;
}

namespace {

std::string ColourText(const VTermColor& colour, bool foreground) {
  // A default colour also carries a concrete value, so this test must come before the others or
  // the default would read as a number.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return "default";
  if (VTERM_COLOR_IS_INDEXED(&colour)) return std::to_string(colour.indexed.idx);
  return "rgb" + std::to_string(colour.rgb.red) + "," + std::to_string(colour.rgb.green) + "," +
         std::to_string(colour.rgb.blue);
}

}  // namespace

// Colours come first, then the flags in fixed order, so equal cells give equal strings: bold and
// reversed in colour 1 gives "fg=1 bg=default bold reverse".
std::string TerminalModel::Attributes(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(vt_->screen, VTermPos{row, column}, &cell);
  std::string text = "fg=" + ColourText(cell.fg, true) + " bg=" + ColourText(cell.bg, false);
  if (cell.attrs.bold) text += " bold";
  if (cell.attrs.underline) text += " underline";
  if (cell.attrs.italic) text += " italic";
  if (cell.attrs.blink) text += " blink";
  if (cell.attrs.reverse) text += " reverse";
  return text;
}

int TerminalModel::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &pos);
  return pos.row;
}

int TerminalModel::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &pos);
  return pos.col;
}

}  // namespace korvash::testing
