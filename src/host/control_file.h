// korvash.ctl, the shell's own control file, read from its bytes.
//
// Line 1 is the minimum security level, line 2 the password (or the keyword
// SYSTEM, which the caller resolves against MAIN.CFG), lines 3 on the names
// of the callers who may use the shell.  A line ends at CR (an LF right
// after it belongs to the same line end) or at a bare LF; the last line
// needs no line end.  Every other byte is part of its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvash {

struct ControlFile {
  std::string level_text;          // line 1, as written
  std::string password;            // line 2, as written
  std::vector<std::string> names;  // lines 3 on, as written

  // Line 1 read as a number and rounded (nothing readable gives 0).
  int64_t RequiredLevel() const;
  // Line 2 is the keyword "SYSTEM" (any letter case, trailing blanks).
  bool PasswordIsSystemKeyword() const;
  // One of the names matches `user_name` (CompareKey of both equal).
  bool Lists(std::string_view user_name) const;
};

// The error ParseControlFile gives when the file holds fewer than two lines
// (the level and the password); the start-up tells the operator so.
inline constexpr std::string_view kControlFileTooShort = "korvash.ctl holds fewer than two lines";

// Splits the file into its lines.  The only error is kControlFileTooShort
// (DosError::kInvalidData).
ErrorOr<ControlFile> ParseControlFile(std::string_view bytes);

// The lines of a text, ending at CR, CR LF or LF.
std::vector<std::string> SplitTextLines(std::string_view bytes);

// The form in which names, passwords and command words are compared: the
// letters a to z upper-cased, trailing blanks removed; leading blanks stay.
std::string CompareKey(std::string_view text);
bool SameWhenCompared(std::string_view a, std::string_view b);

}  // namespace korvash
