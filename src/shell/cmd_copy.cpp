// COPY and MOVE: the command interpreter's own, with their messages
// discarded.
#include <string>

#include "base/text.h"
#include "host/logs.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

constexpr size_t kArgumentPosition = 6;

// What tells COPY and MOVE apart.
struct Transfer {
  std::string_view question;  // the first question, when the names are asked for
  std::string_view log;       // the log line's text before the names
  std::string_view command;   // the interpreter's command word
  bool new_line_after = false;
};

constexpr Transfer kCopy{"^C9Enter the complete path and name of the file to be copied",
                         "   Copy     : ", "copy ", false};
constexpr Transfer kMove{"^C9Enter the complete path and name of the file to be ^C6moved",
                         "   MOVED    : ", "move ", true};

Next RunTransfer(Node& s, const std::string& line, const Transfer& transfer) {
  std::string argument = UpperTrimmed(CommandArgument(line, kArgumentPosition));
  if (argument.empty()) {
    EmitNewLine(s);
    EmitLine(s, CodedText(transfer.question));
    EmitLine(s, CodedText("^C9(^C1i.e ^C9-^C1 C:\\ZELB\\ZELB.EXE^C9)"));
    std::string source;
    ReadLine(s, source, "60");
    CarrierWatch(s);
    if (s.io.fs.FileSize(source) == 0) {
      EmitNewLine(s);
      EmitLine(s, CodedText("^C1") + source + CodedText("^C9 was not found, please try again."));
      EmitNewLine(s);
      PausePrompt(s, "");
      return Next::kPrompt;
    }
    EmitLine(s, CodedText("^C9Enter the complete destination path"));
    EmitLine(s, CodedText("^C9(^C1i.e ^C9-^C1 C:\\^C9)"));
    std::string destination;
    ReadLine(s, destination, "60");
    CarrierWatch(s);
    argument = UpperTrimmed(source) + " " + UpperTrimmed(destination);
  }
  ShellLog(s, std::string(transfer.log) + argument);
  // The names are words of the command line and nothing more: the output
  // goes where the program says, never where the text would have it.
  RunDosCommand(s, std::string(transfer.command) + argument, Redirections().WithOutput("NUL:"));
  if (transfer.new_line_after) EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace

Next CopyCommand(Node& s, const std::string& line) {
  return RunTransfer(s, line, kCopy);
}

Next MoveCommand(Node& s, const std::string& line) {
  return RunTransfer(s, line, kMove);
}

}  // namespace korvash
