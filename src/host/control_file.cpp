/*
 * Cuts the control file into lines and stores them as written; nothing is interpreted while
 * parsing. The level is read as a number, and the password and names are brought to their
 * CompareKey form, only when a ControlFile method asks.
 */
#include "host/control_file.h"

#include "host/number_text.h"

namespace korvash {

std::vector<std::string> SplitTextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Ends when start reaches the size, so a line end at the very end of the text adds no empty
  // line.
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    // Only an LF right after a CR is skipped: "a\r\r\nb" gives "a", an empty line and "b".
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::string CompareKey(std::string_view text) {
  // Finds nothing when the text is empty or all blanks; the key is then empty.
  size_t end = text.find_last_not_of(' ');
  std::string key(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

bool SameWhenCompared(std::string_view a, std::string_view b) {
  return CompareKey(a) == CompareKey(b);
}

int64_t ControlFile::RequiredLevel() const {
  return ReadWholeNumber(level_text);
}

bool ControlFile::PasswordIsSystemKeyword() const {
  return CompareKey(password) == "SYSTEM";
}

bool ControlFile::Lists(std::string_view user_name) const {
  std::string wanted = CompareKey(user_name);
  for (const std::string& name : names) {
    if (CompareKey(name) == wanted) return true;
  }
  return false;
}

ErrorOr<ControlFile> ParseControlFile(std::string_view bytes) {
  std::vector<std::string> lines = SplitTextLines(bytes);
  if (lines.size() < 2)
    return Error::Dos(DosError::kInvalidData, std::string(kControlFileTooShort));
  ControlFile file;
  file.level_text = std::move(lines[0]);
  file.password = std::move(lines[1]);
  // The check above makes begin() + 2 valid; with exactly two lines the range is empty.
  file.names.assign(std::make_move_iterator(lines.begin() + 2),
                    std::make_move_iterator(lines.end()));
  return file;
}

}  // namespace korvash
