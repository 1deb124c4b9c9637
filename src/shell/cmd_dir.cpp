// DIR: the command interpreter's listing of a directory, written into the
// temporary file and shown from there.
#include <string>
#include <utility>

#include "host/logs.h"
#include "host/session.h"
#include "platform/command/interpreter.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/text.h"

namespace korvash {

namespace {

constexpr size_t kArgumentPosition = 5;
constexpr std::string_view kTempFile = "KORVASH.TMP";

// Deletes the temporary file when DIR is left, also when the session ends
// in the middle of the listing (a lost carrier, the time used up).
class TempFileGuard {
 public:
  TempFileGuard(Session& s, std::string name) : s_(s), name_(std::move(name)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    try {
      DeleteFile(s_, name_);
    } catch (...) {
      // Nothing may leave a destructor; the file is a leftover at worst.
    }
  }

 private:
  Session& s_;
  std::string name_;
};

}  // namespace

Next DirCommand(Session& s, const std::string& line) {
  std::string path = CommandArgument(line, kArgumentPosition);
  if (path.empty()) {
    EmitNewLine(s);
    EmitLine(
        s, CodedText(
               "^C9Please enter the full pathname to the directory (^C1i.e. ^C9-^C1 C:\\ZELB^C9)"));
    ReadLine(s, path, "");
    CarrierWatch(s);
    // A path typed here is used as it was typed.
    if (path.empty()) return Next::kHeader;
  }
  ShellLog(s, "   Directory: " + path);

  const std::string temp =
      s.TempFileName.empty() ? s.MainDir + std::string(kTempFile) : s.TempFileName;
  TempFileGuard guard(s, temp);
  RunDosCommand(s, "dir " + path + " /ogn", Redirections().WithOutput(temp));
  ShowFile(s, temp);
  EmitNewLine(s);
  PausePrompt(s, "");
  return Next::kHeader;
}

}  // namespace korvash
