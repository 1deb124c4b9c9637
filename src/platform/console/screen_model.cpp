#include "platform/console/screen_model.h"

#include <vterm.h>

#include <utility>
#include <vector>

#include "base/cp437.h"

namespace korvash {
namespace {

// Line feeds after which nothing that stood on the screen before them can
// show, wherever the cursor stood: up to 24 to reach the bottom row, then
// 25 that scroll every row off.
constexpr size_t kScrollingLineFeeds = 2 * ScreenModel::kRows - 1;
// An argument left out.
constexpr int kMissing = -1;

// The start of the part of a run of text (no escape sequence in it) that
// decides what the run leaves on the screen: its last carriage return that
// has kScrollingLineFeeds line feeds after it.  The carriage return puts the
// cursor in column 0 whatever came before, and the line feeds after it
// scroll everything before it off the screen.
size_t DecidingPart(std::string_view run) {
  size_t line_feeds = 0;
  size_t at = run.size();
  while (at > 0) {
    --at;
    if (run[at] == '\n' && ++line_feeds == kScrollingLineFeeds) break;
  }
  if (line_feeds < kScrollingLineFeeds) return 0;
  while (at > 0) {
    --at;
    if (run[at] == '\r') return at;
  }
  return 0;
}

// The arguments of a control sequence's text between its ESC [ (and any
// leader) and its final byte, split where libvterm splits them (at ';' and
// ':'); an empty one is kMissing.  Intermediate bytes end them.
std::vector<int> Arguments(std::string_view text) {
  std::vector<int> arguments(1, kMissing);
  for (char c : text) {
    if (c == ';' || c == ':') {
      arguments.push_back(kMissing);
    } else if (c >= '0' && c <= '9') {
      int& value = arguments.back();
      value = std::min((value == kMissing ? 0 : value) * 10 + (c - '0'), 100000);
    } else {
      break;
    }
  }
  return arguments;
}

int ArgumentOr(const std::vector<int>& arguments, size_t index, int otherwise) {
  return index < arguments.size() && arguments[index] != kMissing ? arguments[index] : otherwise;
}

void AppendCursorPlace(int row, int column, std::string& out) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void DiscardOutput(const char*, size_t, void*) {}

char Cp437OfCell(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return ' ';
  auto byte = cp437::FromUnicode(cell.chars[0]);
  if (!byte || cp437::IsScreenControl(*byte)) return '?';
  return static_cast<char>(*byte);
}

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = value->boolean != 0;
  return 1;
}

VTermScreenCallbacks ScreenCallbacks() {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = SetTermProp;
  return callbacks;
}

const VTermScreenCallbacks kScreenCallbacks = ScreenCallbacks();

}  // namespace

// Hands the model the text runs and the sequences that VtermGuard lets
// through.
class ScreenModel::GuardedReader final : public VtermGuard::Sink {
 public:
  explicit GuardedReader(ScreenModel& model) : model_(model) {}
  void Text(std::string_view run) override {
    if (model_.WholeScreenRegion()) run.remove_prefix(DecidingPart(run));
    model_.Read(run);
  }
  void Sequence(std::string_view sequence) override { model_.ReadSequence(sequence); }

 private:
  ScreenModel& model_;
};

ScreenModel::ScreenModel() : vt_(vterm_new(kRows, kColumns)) {
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, DiscardOutput, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &cursor_visible_);
  vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() {
  vterm_free(vt_);
}

void ScreenModel::ReadLog() {
  GuardedReader reader(*this);
  guard_.Pass(log_, reader);
  log_.clear();
  Flush();
}

void ScreenModel::Flush() {
  WriteToTerminalModel(vt_, utf8_);
  utf8_.clear();
}

void ScreenModel::Read(std::string_view cp437) {
  bytes_read_ += cp437.size();
  cp437::AppendScreenUtf8(cp437, utf8_);
}

// Follows what libvterm keeps and does not give back.  Each rule is
// libvterm's own: DECSTBM takes its top row (1 if missing) and bottom row
// (the last if missing), bounded by the screen, and an empty or inverted
// region is the whole screen; a hard reset (ESC c) and a soft one (DECSTR)
// set the region and the modes back but keep the saved cursor.
void ScreenModel::ReadSequence(std::string_view sequence) {
  Read(sequence);
  if (sequence.size() == 2) {
    if (sequence[1] == 'c') modes_ = Modes();
    if (sequence[1] == '7') {
      // The cursor and attributes saved are the model's at this point.
      Flush();
      SavedCursor saved;
      VTermPos cursor;
      vterm_state_get_cursorpos(state_, &cursor);
      saved.row = cursor.row;
      saved.column = cursor.col;
      saved.pen = CurrentPen();
      saved.visible = cursor_visible_;
      saved_ = saved;
    }
    return;
  }
  if (sequence[1] != '[') return;
  const char final_byte = sequence.back();
  std::string_view text = sequence.substr(2, sequence.size() - 3);
  const bool dec = !text.empty() && text[0] == '?';
  if (text == "!" && final_byte == 'p') {
    modes_ = Modes();
    return;
  }
  if (!text.empty() && (text[0] < '0' || text[0] > ';') && !dec) return;  // another leader
  if (dec) text.remove_prefix(1);
  if (text.find_first_not_of("0123456789;:") != std::string_view::npos) return;  // intermediates
  const std::vector<int> arguments = Arguments(text);
  if (final_byte == 'r' && !dec) {
    int top = std::max(ArgumentOr(arguments, 0, 1) - 1, 0);
    top = std::min(top, kRows);
    int bottom = std::min(ArgumentOr(arguments, 1, kRows), kRows);
    if (bottom <= top) {
      top = 0;
      bottom = kRows;
    }
    modes_.region_top = top;
    modes_.region_bottom = bottom;
    return;
  }
  if (final_byte != 'h' && final_byte != 'l') return;
  const bool on = final_byte == 'h';
  for (int mode : arguments) {
    if (dec) {
      if (mode == 6) modes_.origin = on;
      if (mode == 7) modes_.autowrap = on;
      if (mode == 69) modes_.side_margins = on;
    } else {
      if (mode == 4) modes_.insert = on;
      if (mode == 20) modes_.newline = on;
    }
  }
}

Pen ScreenModel::CurrentPen() const {
  Pen pen;
  static constexpr std::pair<VTermAttr, bool Pen::*> kFlags[] = {
      {VTERM_ATTR_BOLD, &Pen::bold},     {VTERM_ATTR_ITALIC, &Pen::italic},
      {VTERM_ATTR_BLINK, &Pen::blink},   {VTERM_ATTR_REVERSE, &Pen::reverse},
      {VTERM_ATTR_STRIKE, &Pen::strike},
  };
  VTermValue value;
  for (const auto& [attr, flag] : kFlags) {
    vterm_state_get_penattr(state_, attr, &value);
    pen.*flag = value.boolean != 0;
  }
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &value);
  pen.underline = value.number;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
  pen.fg = value.color;
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
  pen.bg = value.color;
  return pen;
}

std::string ScreenModel::Repaint() {
  ReadLog();
  std::string out = "\x1b[0m\x1b[2J";
  const Pen blank = DefaultPen();
  Pen current = blank;
  for (int row = 0; row < kRows; ++row) {
    // The row's last cell that differs from a cleared one.
    int last = -1;
    VTermScreenCell cells[kColumns];
    for (int column = 0; column < kColumns; ++column) {
      vterm_screen_get_cell(screen_, VTermPos{row, column}, &cells[column]);
      if (cells[column].chars[0] != 0 && cells[column].chars[0] != ' ') last = column;
      if (!SamePen(PenOfCell(cells[column]), blank)) last = column;
    }
    if (last < 0) continue;
    out += "\x1b[" + std::to_string(row + 1) + "H";
    for (int column = 0; column <= last; ++column) {
      const VTermScreenCell& cell = cells[column];
      if (cell.width == 0) continue;  // the second half of a wide character
      Pen pen = PenOfCell(cell);
      if (!SamePen(pen, current)) {
        AppendPen(pen, out);
        current = pen;
      }
      out += Cp437OfCell(cell);
    }
  }
  // What libvterm keeps beside the cells, in an order in which no step
  // undoes an earlier one: the region (which homes the cursor), the saved
  // cursor (saved with origin mode off, as its place is the screen's), the
  // modes, then the cursor (within the region under origin mode).
  if (modes_.region_top != 0 || modes_.region_bottom != kRows) {
    out += "\x1b[" + std::to_string(modes_.region_top + 1) + ";" +
           std::to_string(modes_.region_bottom) + "r";
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(state_, &cursor);
  // Under origin mode a restore may leave the cursor outside the region
  // (until the next control sequence), where only a restore can put it
  // again: it is saved there for the purpose, and the console's own saved
  // cursor is then not carried.
  const bool outside =
      modes_.origin && (cursor.row < modes_.region_top || cursor.row >= modes_.region_bottom);
  const bool visible = cursor_visible_;
  std::optional<SavedCursor> saved = saved_;
  if (outside) saved = SavedCursor{cursor.row, cursor.col, CurrentPen(), visible};
  if (saved) {
    AppendCursorPlace(saved->row, saved->column, out);
    AppendPen(saved->pen, out);
    out += saved->visible ? "\x1b[?25h" : "\x1b[?25l";
    out +=
        "\x1b"
        "7";
  }
  if (!modes_.autowrap) out += "\x1b[?7l";
  if (modes_.insert) out += "\x1b[4h";
  if (modes_.newline) out += "\x1b[20h";
  if (modes_.origin) out += "\x1b[?6h";
  if (outside) {
    // The restore brings the attributes and the visibility saved with the
    // place; any control sequence after it would pull the cursor into the
    // region, as libvterm does.
    out +=
        "\x1b"
        "8";
    return out;
  }
  AppendCursorPlace(cursor.row - (modes_.origin ? modes_.region_top : 0), cursor.col, out);
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  AppendPen(CurrentPen(), out);
  return out;
}

std::string ScreenModel::RowText(int row) {
  ReadLog();
  std::string text;
  for (int column = 0; column < kColumns; ++column) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    if (cell.width != 0) text += Cp437OfCell(cell);
  }
  return text;
}

int ScreenModel::CursorRow() {
  ReadLog();
  VTermPos cursor;
  vterm_state_get_cursorpos(state_, &cursor);
  return cursor.row;
}

int ScreenModel::CursorColumn() {
  ReadLog();
  VTermPos cursor;
  vterm_state_get_cursorpos(state_, &cursor);
  return cursor.col;
}

}  // namespace korvash
