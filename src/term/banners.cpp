// The product's boxes, drawn in code page 437 line characters.
#include "term/banners.h"

#include "base/text.h"
#include "host/session_io.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

// Frames two boxes in line characters: one around the indented product title, one around a centred
// thank-you line. Both build their top and bottom from the same edge helper and their text from
// the same title string. Each boxed row starts with ^C4 and ends with ^C0, so the border colour
// does not run on into later output.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kVertical = '\xB3', kHorizontal = '\xC4';

// Columns inside the two boxes.
constexpr size_t kOpeningWidth = 73;
constexpr size_t kClosingWidth = 44;
constexpr size_t kTitleIndent = 7;

std::string ProductTitle(const Session& s) {
  return "Korvash Version " + s.ShellVersion;
}

std::string BoxEdge(char left, size_t width, char right) {
  return CodedText("^C4") + left + std::string(width, kHorizontal) + right + CodedText("^C0");
}

// `text` centred in `width` columns (the odd blank goes to the right); cut
// when it is longer.
std::string Centred(std::string text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  // 41 characters in 44 columns leave 3 blanks: 1 on the left, 2 on the right.
  size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

}  // namespace

void OpeningBanner(Node& s) {
  ClearScreen(s);
  EmitLine(s, BoxEdge(kTopLeft, kOpeningWidth, kTopRight));
  std::string title = ProductTitle(s);
  size_t used = kTitleIndent + title.size();
  // The test keeps the unsigned subtraction from wrapping. A 19-character title uses 26 columns
  // and gets 47 blanks.
  std::string padding(used < kOpeningWidth ? kOpeningWidth - used : 0, ' ');
  EmitLine(s, CodedText("^C4") + kVertical + std::string(kTitleIndent, ' ') + CodedText("^CJ") +
                  title + padding + CodedText("^C4") + kVertical + CodedText("^C0"));
  EmitLine(s, BoxEdge(kBottomLeft, kOpeningWidth, kBottomRight));
  EmitNewLine(s);
}

void ClosingBanner(Node& s) {
  EmitNewLine(s);
  EmitLine(s, BoxEdge(kTopLeft, kClosingWidth, kTopRight));
  // The fixed words take 36 of the 44 columns, so a version text beyond 8 characters is cut.
  EmitLine(s, CodedText("^C4") + kVertical +
                  Centred("Thank you for using " + ProductTitle(s), kClosingWidth) + kVertical +
                  CodedText("^C0"));
  EmitLine(s, BoxEdge(kBottomLeft, kClosingWidth, kBottomRight));
  Delay(s, 2);
  EmitNewLine(s);
}

}  // namespace korvash
