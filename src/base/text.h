// Small text helpers used across the program: ASCII letter case (DOS names,
// command words and host-file names compare only a to z without regard to
// case), blanks, a name's extension, host path joining, the program's texts
// written with colour codes, and numbers as text (every number the program
// shows in columns or with a sign position is written here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvash {

// The letters a to z upper-cased (lower-cased); every other byte as it is.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
// Without the blanks at the end (tabs and leading blanks stay).
std::string WithoutTrailingBlanks(std::string_view text);
// Upper-cased and without trailing blanks: how names, passwords and command
// words are compared (leading blanks count).
std::string UpperTrimmed(std::string_view text);
// Equal when the letters a to z are taken without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A blank or a tab.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
// Without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// A name split at its last dot: the stem and the extension without the dot
// (empty when there is no dot).
std::pair<std::string_view, std::string_view> SplitAtLastDot(std::string_view name);

// A host directory and a name in it ("/" and "a" give "/a").
std::string JoinHostPath(const std::string& directory, const std::string& name);
// The host directory that holds `path` (trailing slashes aside): "/" for a
// name in the root, "." for a bare name.
std::string HostParentOf(const std::string& path);

// A text of the program written with "^C" for the colour-code byte:
// CodedText("^C1Name") is the byte 3, "1" and "Name".
std::string CodedText(std::string_view text);

// `text` with blanks before it (after it) up to `width` columns; a longer
// text is kept whole.
std::string RightAligned(std::string_view text, size_t width);
std::string LeftAligned(std::string_view text, size_t width);
// The same written onto the end of `out`, for a caller that builds a line
// of columns in one buffer.
void AppendRightAligned(std::string& out, std::string_view text, size_t width);
void AppendLeftAligned(std::string& out, std::string_view text, size_t width);

// Decimal digits, no leading blank (a minus sign for a negative number), of
// a value as the host's BASIC held it: an integer (16 bits), a long (32).
std::string IntText(int16_t value);
std::string LongText(int32_t value);
// The digits right-aligned in `width` columns; a longer number is kept whole.
std::string FormatNumber(int width, int64_t value);
// The digits with leading zeros up to `width` digits; a longer number is
// kept whole.
std::string ZeroPadded(int64_t value, int width);
// As BASIC's STR$ writes a number: a blank where the sign of a number 0 and
// up would go (" 7", "-7").
std::string SignedNumberText(int64_t value);
// FormatNumber and ZeroPadded written onto the end of `out`.
void AppendNumber(std::string& out, int width, int64_t value);
void AppendZeroPadded(std::string& out, int64_t value, int width);

}  // namespace korvash
