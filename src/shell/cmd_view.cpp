// VIEW: one of the host's three logs.
#include <string>

#include "base/text.h"
#include "host/logs.h"
#include "shell/file_commands.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"

namespace korvash {

namespace {

constexpr size_t kBoxWidth = 28;
constexpr char kHorizontal = '\xC4';

struct LogChoice {
  std::string_view key;
  std::string_view file;
};

constexpr LogChoice kLogs[] = {
    {"1", "NETWORK.LOG"},
    {"2", "DAYSTATS.LOG"},
    {"3", "BBS.LOG"},
};

}  // namespace

Next ViewCommand(Node& s, const std::string&) {
  EmitNewLine(s);
  const std::string rule = CodedText("^C7") + std::string(kBoxWidth, kHorizontal);
  EmitLine(s, rule);
  EmitLine(s, CodedText("^C7 ^C2[^CU1^C2] Display NETWORK.LOG  "));
  EmitLine(s, CodedText("^C7 ^C1[^CU2^C1] Display DAYSTATS.LOG "));
  EmitLine(s, CodedText("^C7 ^C9[^CU3^C9] Display BBS.LOG      "));
  EmitLine(s, rule + CodedText("^C0"));
  Emit(s, CodedText("^C9Which log would you care to see? "));
  std::string choice;
  // A lost carrier here is noticed by the command loop's next prompt.
  ReadLine(s, choice, "1");
  for (const LogChoice& log : kLogs) {
    if (choice != log.key) continue;
    ShowFile(s, s.DataDir + std::string(log.file));
    // The log names \DATA\ whatever the data directory is.
    ShellLog(s, "   Viewed   : \\DATA\\" + std::string(log.file));
  }
  EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace korvash
