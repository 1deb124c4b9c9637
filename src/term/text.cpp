/*
 * Draws a coloured separator line, or merely ends the line when GraphicsMode is 0.
 */
#include "term/text.h"

#include <string>

#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

constexpr char kHorizontal = '\xC4';

}  // namespace

void RuleLine(Node& s, int length) {
  if (s.GraphicsMode == 0) {
    EmitNewLine(s);
    return;
  }
  SetColour(s, s.UserRecord.RuleColour());
  // A negative length counts as 0; cast directly, it would become huge.
  EmitLine(s,
           std::string(length > 0 ? static_cast<size_t>(length) : 0, kHorizontal) + s.NormalColour);
}

}  // namespace korvash
