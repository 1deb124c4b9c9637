// SHOW: one of the host's menu screens.
#include <string>

#include "base/text.h"
#include "shell/file_commands.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"

namespace korvash {

namespace {

// Counted from 1: in "SHOW LOGOFF" the L is the sixth character.
constexpr size_t kArgumentPosition = 6;
constexpr size_t kRuleLength = 75;
constexpr char kHorizontal = '\xC4';

void Usage(Node& s) {
  EmitNewLine(s);
  EmitLine(s, CodedText("^C9  Command: ^C1SHOW <filename>  ^C6NOTE:^C1 .mnu extension is not "
                        "necessary"));
  EmitLine(s, CodedText("^C7") + std::string(kRuleLength, kHorizontal) + CodedText("^C0"));
  EmitLine(s, CodedText("^C9  This command allows you to easily view .mnu files from remote."));
  EmitNewLine(s);
  EmitLine(s, CodedText("^C1     EXAMPLE: 'SHOW logoff'"));
  EmitLine(s, CodedText("^C9               {^C1Displays \\txt\\logoff.mnu^C9}"));
  EmitNewLine(s);
}

}  // namespace

Next ShowCommand(Node& s, const std::string& line) {
  const std::string name = CommandArgument(line, kArgumentPosition);
  if (name.empty()) {
    Usage(s);
    return Next::kPrompt;
  }
  ClearScreen(s);
  ShowMenuFile(s, name);
  PausePrompt(s, "");
  return Next::kHeader;
}

}  // namespace korvash
