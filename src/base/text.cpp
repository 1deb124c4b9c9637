/*
 * Converts, trims, splits and pads texts byte by byte, without regard to the locale. TrimBlanks
 * and SplitAtLastDot return views into the caller's bytes, which must outlive the result. Padded
 * columns are built by the Append functions, which write onto the caller's buffer; the forms that
 * return a padded string start an empty buffer and call them, so both give the same text.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace korvash {

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string UpperTrimmed(std::string_view text) {
  return AsciiUpperCase(WithoutTrailingBlanks(text));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::pair<std::string_view, std::string_view> SplitAtLastDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Without a dot the extension is an empty view, so "END" and "END." give the same pair.
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string JoinHostPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string HostParentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // The search starts at the last byte of the name, so trailing slashes are not taken for the
  // separator: for "/srv/bbs/" end drops from 9 to 8, the slash is found at 4 and "/srv" is
  // returned. For an empty path end - 1 wraps to npos, nothing is found and the result is ".".
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string CodedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a capital C after the caret counts, and a caret that ends the text is copied as it is;
    // "^^C" gives a caret and then the byte 3.
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'C') {
      out += '\x03';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void AppendRightAligned(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendLeftAligned(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

std::string RightAligned(std::string_view text, size_t width) {
  std::string out;
  out.reserve(std::max(text.size(), width));
  AppendRightAligned(out, text, width);
  return out;
}

std::string LeftAligned(std::string_view text, size_t width) {
  std::string out;
  out.reserve(std::max(text.size(), width));
  AppendLeftAligned(out, text, width);
  return out;
}

namespace {

// Room for the digits and the sign of any 64-bit number.
constexpr size_t kNumberRoom = 24;

// The decimal digits of `value` (a minus sign first for a negative one) in
// `room`; their length.
size_t DigitsOf(int64_t value, char (&room)[kNumberRoom]) {
  // The conversion cannot run out of room: the longest value, INT64_MIN, takes 20 characters. No
  // terminating NUL is written, so callers need the returned length.
  return static_cast<size_t>(std::to_chars(room, room + kNumberRoom, value).ptr - room);
}

size_t ColumnWidth(int width) {
  // A negative width would become a huge size_t and ask for endless padding, so it counts as 0.
  return width > 0 ? static_cast<size_t>(width) : 0;
}

}  // namespace

std::string IntText(int16_t value) {
  return std::to_string(value);
}

std::string LongText(int32_t value) {
  return std::to_string(value);
}

void AppendNumber(std::string& out, int width, int64_t value) {
  char room[kNumberRoom];
  AppendRightAligned(out, std::string_view(room, DigitsOf(value, room)), ColumnWidth(width));
}

void AppendZeroPadded(std::string& out, int64_t value, int width) {
  char room[kNumberRoom];
  std::string_view digits(room, DigitsOf(value, room));
  // The sign comes before the zeros ("-07").
  if (value < 0) {
    out += '-';
    digits.remove_prefix(1);
  }
  // The sign takes one of the columns: -7 in width 3 leaves 2 for digits, hence "-07". The test
  // for width > 0 keeps 0 - 1 from wrapping to a huge count.
  const size_t wanted = ColumnWidth(width) - (value < 0 && width > 0 ? 1 : 0);
  if (digits.size() < wanted) out.append(wanted - digits.size(), '0');
  out.append(digits);
}

std::string FormatNumber(int width, int64_t value) {
  std::string out;
  AppendNumber(out, width, value);
  return out;
}

std::string ZeroPadded(int64_t value, int width) {
  std::string out;
  AppendZeroPadded(out, value, width);
  return out;
}

std::string SignedNumberText(int64_t value) {
  std::string out;
  if (value >= 0) out += ' ';
  AppendNumber(out, 0, value);
  return out;
}

}  // namespace korvash
