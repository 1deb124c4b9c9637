// TYPE: shows a text file.
#include <string>

#include "base/text.h"
#include "host/logs.h"
#include "platform/dos/dos_fs.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"

namespace korvash {

namespace {

// Counted from 1: in "TYPE A.TXT" the A is the sixth character.
constexpr size_t kArgumentPosition = 6;

}  // namespace

Next TypeCommand(Node& s, const std::string& line) {
  std::string name = UpperTrimmed(CommandArgument(line, kArgumentPosition));
  if (name.empty()) {
    EmitNewLine(s);
    EmitLine(s, CodedText("^C9Enter the complete path and name of the file to be viewed."));
    EmitLine(s, CodedText("^C9(^C1i.e ^C9-^C1 C:\\AUTOEXEC.BAT^C9)"));
    ReadLine(s, name, "60");
    name = UpperTrimmed(name);
    CarrierWatch(s);
  }
  if (s.io.fs.FileSize(name) == 0) {
    EmitNewLine(s);
    EmitLine(s, CodedText("^C1") + name + CodedText("^C9 was not found, please try again."));
    EmitNewLine(s);
    PausePrompt(s, "");
    return Next::kHeader;
  }
  ShellLog(s, "   Typed    : " + name);
  ShowFile(s, name);
  PausePrompt(s, "");
  return Next::kPrompt;
}

}  // namespace korvash
