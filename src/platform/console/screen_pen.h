// The attributes of a cell of a terminal model (libvterm's), compared and
// written as the one SGR sequence that sets them from the default: for
// drawing a model's screen on a real terminal.
#pragma once

#include <vterm.h>

#include <string>

namespace korvash {

struct Pen {
  bool bold = false, italic = false, blink = false, reverse = false, strike = false;
  int underline = 0;
  VTermColor fg{}, bg{};
};

bool SameColour(const VTermColor& a, const VTermColor& b);
bool SamePen(const Pen& a, const Pen& b);
// ESC [ 0 ; ... m: reset, then each attribute and the colours (30-37 and
// 90-97, 38;5;N, 38;2;R;G;B, and the same for the background).
void AppendPen(const Pen& pen, std::string& out);
Pen PenOfCell(const VTermScreenCell& cell);
// The default colours, no attribute.
Pen DefaultPen();

}  // namespace korvash
