/*
 * Draws one-key questions and an empty bar, and reads the answer to a question. A question is
 * built as one text, framed in modes 2 and 3, and kept in the session while keys are awaited, so
 * that the key handling can draw it again. Colours are written as codes, and `Emit` turns them
 * into what the terminal mode needs.
 */
#include "term/prompts.h"

#include "host/number_text.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/status_line.h"

namespace korvash {

namespace {

constexpr char kEsc = '\x1b';

// A negative count gives an empty text; passed on unchanged it would become a huge size and the
// string constructor would throw.
std::string Repeated(char c, int count) {
  return std::string(count > 0 ? count : 0, c);
}

}  // namespace

std::string FramedField(Node& s, std::string_view label, int16_t width) {
  if (!label.empty() && label.back() == ':') label.remove_suffix(1);
  // Visible cells, not bytes, plus a space on either side: "Sure?" gives 5 + 2 = 7.
  const int w = VisibleLength(label) + 2;
  const std::string frame = ColourCodeText(s.UserRecord.RuleColour());
  std::string text;
  text += frame + '\xDA' + Repeated('\xC4', w) + '\xC2' + Repeated('\xC4', width) + '\xBF' +
          s.NormalColour + "\r\n";
  text += frame + '\xB3' + ' ' + s.PromptColour + std::string(label) + frame + ' ' + '\xB3' +
          Repeated(' ', width) + '\xB3' + s.NormalColour + "\r\n";
  text += frame + '\xC0' + Repeated('\xC4', w) + '\xC1' + Repeated('\xC4', width) + '\xD9' +
          s.NormalColour;
  // The cursor stands behind the lower right corner. One row up it is behind the right border, so
  // it goes back over that border and the field: 2 cells for width 1.
  text += std::string{kEsc} + "[A" + kEsc + '[' + std::to_string(width + 1) + 'D' + s.InputColour;
  return text;
}

std::string ChoicePrompt(Node& s, std::string& answer, std::string_view allowed,
                         std::string_view label) {
  if (s.GraphicsMode != 2 && !s.LocalMode) StatusLine(s);
  s.screen.LinesShown = 0;
  if (s.GraphicsMode >= 2) {
    s.screen.CurrentPrompt = FramedField(s, label, 1);
  } else {
    s.screen.CurrentPrompt = s.PromptColour + std::string(label) + s.InputColour;
  }
  Emit(s, s.screen.CurrentPrompt);
  answer.clear();
  for (;;) {
    const int key = WaitKey(s);
    // Must come before the key is used, since a lost session also ends the wait.
    if (!s.Online) return answer;
    char c = static_cast<char>(key & 0xFF);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (allowed.find(c) == std::string_view::npos) continue;
    answer.assign(1, c);
    Emit(s, answer + s.NormalColour);
    if (s.GraphicsMode >= 2) EmitNewLine(s);
    s.screen.CurrentPrompt.clear();
    return answer;
  }
}

void ProgressBar(Node& s, int16_t n) {
  EmitLine(s, s.NormalColour);
  if (s.GraphicsMode != 0 && n < 80) {
    // The literals are split because a hex escape would take in a digit that follows it. The final
    // move goes back over the bracket and the cells: 11 for n = 10.
    Emit(s,
         "\x03"
         "1[\x03"
         "7" +
             Repeated('\xB2', n) +
             "\x03"
             "1]" +
             kEsc + '[' + std::to_string(n + 1) + 'D');
  }
}

}  // namespace korvash
