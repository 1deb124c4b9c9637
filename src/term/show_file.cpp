#include "term/show_file.h"

#include <memory>
#include <string>

#include "base/control_bytes.h"
#include "host/logs.h"
#include "host/number_text.h"
#include "platform/dos/dos_fs.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

// A menu line "!LLLtext": the level in characters 2 to 4, the text from 5.
constexpr char kRestrictedMark = '!';
constexpr size_t kLevelStart = 1;
constexpr size_t kLevelWidth = 3;
constexpr size_t kRestrictedTextStart = 4;

}  // namespace

void ShowFile(Node& s, std::string_view name) {
  const int32_t size = s.io.fs.FileSize(name);
  if (size == 0) {
    // The name may hold a directory from the host's files: its control
    // bytes do not reach either screen.
    const std::string text = "File: " + BlankControlBytes(name) + " missing. ";
    EmitLine(s, text);
    HostLog(s, text);
    return;
  }
  if (size < 0) return;
  SetColour(s, 0);
  {
    auto reader = s.io.fs.OpenText(name);
    if (!reader.is_error()) {
      std::string line;
      while (reader.value()->Next(line)) {
        EmitLine(s, line);
        if (s.OutputAborted || !s.Online) break;
      }
    }
  }
  SetColour(s, 0);
}

void ShowMenuFile(Node& s, std::string_view name) {
  DosFs& fs = s.io.fs;
  std::string path = s.TextDir + std::string(name) + ".MNU";
  if (fs.FileSize(path) <= 0) {
    path = s.TextDir + std::string(name) + (s.GraphicsMode != 0 ? ".ANS" : ".ASC");
  }
  if (fs.FileSize(path) <= 0) return;
  SetColour(s, 0);
  {
    auto reader = fs.OpenText(path);
    if (!reader.is_error()) {
      const int64_t level = s.UserRecord.SecurityLevel();
      std::string line;
      while (reader.value()->Next(line)) {
        if (line.empty() || line.front() != kRestrictedMark) {
          EmitLine(s, line);
        } else if (ReadWholeNumber(std::string_view(line).substr(kLevelStart, kLevelWidth)) <=
                   level) {
          EmitLine(s, line.size() > kRestrictedTextStart
                          ? std::string_view(line).substr(kRestrictedTextStart)
                          : std::string_view());
        } else {
          continue;
        }
        if (s.OutputAborted || !s.Online) break;
      }
    }
  }
  SetColour(s, 0);
}

void DeleteFile(Session& s, std::string_view name) {
  DosFs& fs = s.io.fs;
  const int32_t size = fs.FileSize(name);
  if (size < 0) return;
  // A missing or empty file is made first, so that the delete cannot fail
  // for want of it.
  if (size == 0) (void)fs.Touch(name);
  (void)fs.Remove(name);
}

}  // namespace korvash
