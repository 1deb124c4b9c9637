#include "platform/console/screen_pen.h"

namespace korvash {

bool SameColour(const VTermColor& a, const VTermColor& b) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&a) != VTERM_COLOR_IS_DEFAULT_FG(&b) ||
      VTERM_COLOR_IS_DEFAULT_BG(&a) != VTERM_COLOR_IS_DEFAULT_BG(&b))
    return false;
  if (VTERM_COLOR_IS_DEFAULT_FG(&a) || VTERM_COLOR_IS_DEFAULT_BG(&a)) return true;
  if (VTERM_COLOR_IS_INDEXED(&a) != VTERM_COLOR_IS_INDEXED(&b)) return false;
  if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
  return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool SamePen(const Pen& a, const Pen& b) {
  return a.bold == b.bold && a.italic == b.italic && a.blink == b.blink && a.reverse == b.reverse &&
         a.strike == b.strike && a.underline == b.underline && SameColour(a.fg, b.fg) &&
         SameColour(a.bg, b.bg);
}

namespace {

void AppendColour(const VTermColor& colour, int base, int bright_base, std::string& out) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    const int index = colour.indexed.idx;
    if (index < 8) {
      out += ";" + std::to_string(base + index);
    } else if (index < 16) {
      out += ";" + std::to_string(bright_base + index - 8);
    } else {
      out += ";" + std::to_string(base + 8) + ";5;" + std::to_string(index);
    }
    return;
  }
  out += ";" + std::to_string(base + 8) + ";2;" + std::to_string(colour.rgb.red) + ";" +
         std::to_string(colour.rgb.green) + ";" + std::to_string(colour.rgb.blue);
}

}  // namespace

void AppendPen(const Pen& pen, std::string& out) {
  out += "\x1b[0";
  if (pen.bold) out += ";1";
  if (pen.italic) out += ";3";
  if (pen.underline == VTERM_UNDERLINE_DOUBLE) {
    out += ";21";
  } else if (pen.underline != VTERM_UNDERLINE_OFF) {
    out += ";4";
  }
  if (pen.blink) out += ";5";
  if (pen.reverse) out += ";7";
  if (pen.strike) out += ";9";
  AppendColour(pen.fg, 30, 90, out);
  AppendColour(pen.bg, 40, 100, out);
  out += "m";
}

Pen PenOfCell(const VTermScreenCell& cell) {
  Pen pen;
  pen.bold = cell.attrs.bold;
  pen.italic = cell.attrs.italic;
  pen.blink = cell.attrs.blink;
  pen.reverse = cell.attrs.reverse;
  pen.strike = cell.attrs.strike;
  pen.underline = cell.attrs.underline;
  pen.fg = cell.fg;
  pen.bg = cell.bg;
  return pen;
}

Pen DefaultPen() {
  Pen pen;
  pen.fg.type = VTERM_COLOR_DEFAULT_FG;
  pen.bg.type = VTERM_COLOR_DEFAULT_BG;
  return pen;
}

}  // namespace korvash
