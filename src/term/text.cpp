#include "term/text.h"

#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

constexpr char kHorizontal = '\xC4';

}  // namespace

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

std::string IntText(int16_t value) {
  return std::to_string(value);
}

std::string LongText(int32_t value) {
  return std::to_string(value);
}

std::string FormatNumber(int width, int64_t value) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<size_t>(width)) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

void RuleLine(Node& s, int length) {
  if (s.GraphicsMode == 0) {
    EmitNewLine(s);
    return;
  }
  SetColour(s, s.UserRecord.RuleColour());
  EmitLine(s,
           std::string(length > 0 ? static_cast<size_t>(length) : 0, kHorizontal) + s.NormalColour);
}

}  // namespace korvash
