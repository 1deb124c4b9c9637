// The banners and the number-to-text helpers of the shell.
#include "shell/system_commands.h"

#include "startup/session.h"
#include "startup/start.h"
#include "term/output.h"

namespace korvash {

namespace {

// Single-line box characters of code page 437, one byte each, so a string's length is also its
// width in columns.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kVertical = '\xB3', kHorizontal = '\xC4';

// Columns inside the two boxes.
constexpr size_t kOpeningWidth = 73;
constexpr size_t kClosingWidth = 44;
constexpr size_t kTitleIndent = 7;

// Both banners use this title, so a longer version text changes the padding in each.
std::string ProductTitle(const Session& s) {
  return "Korvash Version " + s.ShellVersion;
}

// The colour codes take no columns, so the visible edge is width + 2 characters.
std::string BoxEdge(char left, size_t width, char right) {
  return CodedText("^C4") + left + std::string(width, kHorizontal) + right + CodedText("^C0");
}

// `text` centred in `width` columns (the odd blank goes to the right); cut
// when it is longer.
std::string Centred(std::string text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  // For a text of 41 in a width of 44, left is 3 / 2 = 1 and the right side gets the other 2.
  size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

}  // namespace

// Turns each "^C" into the single byte 0x03 and copies the rest, so "^C4" becomes 0x03 and "4". A
// caret at the end or before another character stays. Callers append names outside the call, so a
// "^C" in a name is not converted.
std::string CodedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'C') {
      out += '\x03';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void OpeningBanner(Session& s) {
  ClearScreen(s);
  EmitLine(s, BoxEdge(kTopLeft, kOpeningWidth, kTopRight));
  std::string title = ProductTitle(s);
  size_t used = kTitleIndent + title.size();
  // The sizes are unsigned, so the subtraction must not go below zero. A title of more than 66
  // characters gets no padding and is not cut.
  std::string padding(used < kOpeningWidth ? kOpeningWidth - used : 0, ' ');
  EmitLine(s, CodedText("^C4") + kVertical + std::string(kTitleIndent, ' ') + CodedText("^CJ") +
                  title + padding + CodedText("^C4") + kVertical + CodedText("^C0"));
  EmitLine(s, BoxEdge(kBottomLeft, kOpeningWidth, kBottomRight));
  EmitNewLine(s);
}

void ClosingBanner(Session& s) {
  EmitNewLine(s);
  EmitLine(s, BoxEdge(kTopLeft, kClosingWidth, kTopRight));
  EmitLine(s, CodedText("^C4") + kVertical +
                  Centred("Thank you for using " + ProductTitle(s), kClosingWidth) + kVertical +
                  CodedText("^C0"));
  EmitLine(s, BoxEdge(kBottomLeft, kClosingWidth, kBottomRight));
  // Holds the finished box on the screen before the caller goes on to the next text.
  Delay(s, 2);
  EmitNewLine(s);
}

std::string IntText(int16_t value) {
  return std::to_string(value);
}

std::string LongText(int32_t value) {
  return std::to_string(value);
}

// The width is a minimum: 7 in width 2 gives " 7", but 123 stays whole. The test for a positive
// width comes first because a negative one would become huge in the cast.
std::string FormatNumber(int width, int64_t value) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<size_t>(width)) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

// Without graphics the rule shrinks to a line break. Otherwise the normal colour is restored
// before the line ends, so the next text does not take on the rule's colour.
void RuleLine(Session& s, int length) {
  if (s.GraphicsMode == 0) {
    EmitNewLine(s);
    return;
  }
  SetColour(s, s.UserRecord.RuleColour());
  EmitLine(s,
           std::string(length > 0 ? static_cast<size_t>(length) : 0, kHorizontal) + s.NormalColour);
}

}  // namespace korvash
