// Small text helpers used across the program: ASCII letter case (DOS names,
// command words and host-file names compare only a to z without regard to
// case), blanks, a name's extension and host path joining.
#pragma once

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

}  // namespace korvash
