// DIR: the command interpreter's listing of a directory, written into the
// temporary file and shown from there.
#include <string>
#include <utility>

#include "base/text.h"
#include "host/logs.h"
#include "platform/command/interpreter.h"
#include "platform/posix/terminal.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"

namespace korvash {

namespace {

constexpr size_t kArgumentPosition = 5;
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kProcessDigits = 5;

// Deletes the temporary file when DIR is left, also when the session ends
// in the middle of the listing (a lost carrier, the time used up).
class TempFileGuard {
 public:
  TempFileGuard(Node& s, std::string name) : s_(s), name_(std::move(name)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    try {
      DeleteFile(s_, name_);
      // A file the disk failed to take away would still be here for this
      // session's next listing: one more try.
      auto left = s_.io.fs.Resolve(name_);
      if (!left.is_error() && left.value().exists) (void)s_.io.fs.Remove(name_);
    } catch (...) {
      // Nothing may leave a destructor; the file is a leftover at worst.
    }
  }

 private:
  Node& s_;
  std::string name_;
};

}  // namespace

std::string DirTempFileName(int node_number, long process_id) {
  std::string name = "K";
  name += static_cast<char>('0' + (node_number / 10) % 10);
  name += static_cast<char>('0' + node_number % 10);
  std::string number(kProcessDigits, '0');
  unsigned long rest = static_cast<unsigned long>(process_id);
  for (int i = kProcessDigits - 1; i >= 0 && rest != 0; --i, rest /= kDigits.size()) {
    number[static_cast<size_t>(i)] = kDigits[rest % kDigits.size()];
  }
  return name + number + ".TMP";
}
Next DirCommand(Node& s, const CommandLoopState& loop, const std::string& line) {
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

  const std::string temp = loop.TempFileName.empty()
                               ? s.MainDir + DirTempFileName(s.NodeNumber, sys::GetPid())
                               : loop.TempFileName;
  // The file is made here, exclusively: a file of that name can only be
  // left over from a session of this node that ended without its cleanup.
  auto made = s.io.fs.CreateNew(temp);
  if (made.is_error()) {
    (void)s.io.fs.Remove(temp);
    made = s.io.fs.CreateNew(temp);
  }
  if (made.is_error() && made.error().OutOfDescriptors()) {
    // No listing can be made: the caller is told why, not that the
    // temporary file is missing.
    EmitLine(s, kTooManyOpenFiles);
    EmitNewLine(s);
    PausePrompt(s, "");
    return Next::kHeader;
  }
  TempFileGuard guard(s, temp);
  RunDosCommand(s, "dir " + path + " /ogn", Redirections().WithOutput(temp));
  ShowFile(s, temp);
  EmitNewLine(s);
  PausePrompt(s, "");
  return Next::kHeader;
}

}  // namespace korvash
