#include "platform/console/screen_model.h"

#include "platform/console/vterm_guard.h"

#include <vterm.h>

#include "base/cp437.h"
#include "platform/console/screen_pen.h"
#include "platform/console/vterm_guard.h"

namespace korvash {
namespace {

constexpr char kEsc = '\x1b';
// Line feeds after which nothing that stood on the screen before them can
// show, wherever the cursor stood: up to 24 to reach the bottom row, then
// 25 that scroll every row off.
constexpr size_t kScrollingLineFeeds = 2 * ScreenModel::kRows - 1;
// libvterm takes its input in pieces of this size.
constexpr size_t kFeedPiece = 4096;
constexpr size_t kMaxParameters = 16;
// The longest escape sequence read, and the most separators of its
// arguments (libvterm keeps 16 arguments).
constexpr size_t kMaxSequence = 64;
constexpr size_t kMostSeparators = 16;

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

void WriteToTerminalModel(VTerm* vt, std::string_view utf8) {
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = std::min(at + kFeedPiece, utf8.size());
    // libvterm reads a character cut between two pieces as two bad ones.
    while (end < utf8.size() && end > at + 1 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80)
      --end;
    vterm_input_write(vt, utf8.data() + at, end - at);
    at = end;
  }
}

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
  const std::string_view log = log_;
  size_t at = 0;
  while (at < log.size()) {
    if (scan_ == Scan::kGround) {
      size_t end = log.find(kEsc, at);
      if (end == std::string_view::npos) end = log.size();
      std::string_view run = log.substr(at, end - at);
      if (whole_screen_region_) run.remove_prefix(DecidingPart(run));
      Read(run);
      at = end;
      if (at == log.size()) break;
    }
    // An escape sequence, byte by byte: read when it is complete, and only
    // when libvterm takes it safely (it writes past its arguments' array
    // for more than 16 of them).  Strings (OSC, DCS and the like) change
    // nothing on the screen and are not read at all.
    while (at < log.size()) {
      const char c = log[at++];
      const auto byte = static_cast<unsigned char>(c);
      if (byte == static_cast<unsigned char>(kEsc)) {
        if (scan_ == Scan::kString) {
          scan_ = Scan::kStringEscape;
        } else {
          // A sequence cut by another is dropped, as a terminal drops it.
          scan_ = Scan::kEscape;
          sequence_.assign(1, c);
          separators_ = 0;
        }
        continue;
      }
      bool complete = false;
      bool text = false;  // the byte ended the sequence and is text itself
      switch (scan_) {
        case Scan::kGround:
          break;
        case Scan::kEscape:
          if (c == '[') {
            scan_ = Scan::kCsi;
            parameters_.clear();
          } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            scan_ = Scan::kString;
          } else if (byte >= 0x30 && byte <= 0x7E) {
            // ESC c resets the terminal, its scroll region with it.
            if (c == 'c') whole_screen_region_ = true;
            complete = true;
          } else if (byte < 0x20 || byte > 0x7E) {
            text = true;
          }
          break;
        case Scan::kCsi:
          if (byte >= 0x20 && byte <= 0x3F) {
            if (parameters_.size() < kMaxParameters) parameters_ += c;
            if (c == ';' || c == ':') ++separators_;
          } else if (byte >= 0x40 && byte <= 0x7E) {
            EndCsi(c);
            complete = true;
          } else {
            text = true;
          }
          break;
        case Scan::kString:
          if (byte == 0x07) scan_ = Scan::kGround;
          break;
        case Scan::kStringEscape:
          scan_ = c == '\\' ? Scan::kGround : Scan::kString;
          break;
      }
      if (text) {
        sequence_.clear();
        scan_ = Scan::kGround;
        --at;  // read as text
        break;
      }
      if (scan_ == Scan::kString || scan_ == Scan::kStringEscape || scan_ == Scan::kGround) {
        sequence_.clear();
        if (scan_ == Scan::kGround) break;
        continue;
      }
      if (sequence_.size() < kMaxSequence) sequence_ += c;
      if (complete) {
        if (sequence_.size() < kMaxSequence && separators_ < kMostSeparators &&
            !VtermGuard::IsRepeat(sequence_)) {
          Read(sequence_);
        }
        sequence_.clear();
        scan_ = Scan::kGround;
        break;
      }
    }
  }
  log_.clear();
  WriteToTerminalModel(vt_, utf8_);
  utf8_.clear();
}

void ScreenModel::Read(std::string_view cp437) {
  bytes_read_ += cp437.size();
  translated_.clear();
  saves_.Translate(cp437, translated_);
  cp437::AppendScreenUtf8(translated_, utf8_);
}

void ScreenModel::EndCsi(char final_byte) {
  if (!parameters_.empty() && parameters_[0] == '?') {
    // Left and right margins (DECLRMM) narrow the region too.
    if (parameters_ == "?69" && (final_byte == 'h' || final_byte == 'l'))
      whole_screen_region_ = final_byte == 'l';
    return;
  }
  if (final_byte == 'r') {
    whole_screen_region_ = parameters_.empty() || parameters_ == ";" || parameters_ == "1;25" ||
                           parameters_ == "1" || parameters_ == ";25";
  } else if (final_byte == 'p' && parameters_ == "!") {
    whole_screen_region_ = true;  // DECSTR
  }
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
  VTermPos cursor;
  vterm_state_get_cursorpos(state_, &cursor);
  out += "\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
  out += cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l";
  Pen pen;
  VTermValue value;
  vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &value);
  pen.bold = value.boolean;
  vterm_state_get_penattr(state_, VTERM_ATTR_ITALIC, &value);
  pen.italic = value.boolean;
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &value);
  pen.blink = value.boolean;
  vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &value);
  pen.reverse = value.boolean;
  vterm_state_get_penattr(state_, VTERM_ATTR_STRIKE, &value);
  pen.strike = value.boolean;
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &value);
  pen.underline = value.number;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
  pen.fg = value.color;
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
  pen.bg = value.color;
  AppendPen(pen, out);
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
