// HELP and ?: the summary of the commands, or one command's page.
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "shell/command_loop.h"
#include "shell/system_commands.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

// One command's page. The name must be spelled as NormaliseCommandLine leaves the argument, for
// the two are compared as they stand. Usage and description keep their ^C colour codes until
// CodedText expands them for the screen.
struct HelpPage {
  std::string_view name;
  std::string_view usage;
  // One entry for each screen line; the text is broken by hand, as each entry is emitted with its
  // own line end.
  std::vector<std::string_view> description;
};

// The table is built at the first call and kept until the program ends, so the reference returned
// stays valid; the views in it point at string literals.
const std::vector<HelpPage>& HelpPages() {
  static const std::vector<HelpPage> kPages = {
      {"TIME",
       "^C9  Command: ^C1TIME",
       {"^C9  This command allows you to reset the system time from remote."}},
      {"DATE",
       "^C9  Command: ^C1DATE",
       {"^C9  This command allows you to reset the system date from remote."}},
      {"DIR",
       "^C9  Command: ^C1DIR ^C7<^C9directorypath^C7>",
       {"^C9  This command retrieves a directory listing of the desired directory",
        "^C9  in RAW DOS format."}},
      {"MEM",
       "^C9  Command: ^C1MEM {or MEMORY}",
       {"^C9  This command shows conventional memory available."}},
      {"TYPE",
       "^C9  Command: ^C1TYPE ^C7<^C9filename^C7>",
       {"^C9  This command displays an ASCII text file to the screen."}},
      {"COPY",
       "^C9  Command: ^C1COPY ^C7<^C9source^C7> ^C7<^C9destination^C7>  ",
       {"^C9  This command allows you to copy file(s) around on your hard drive from",
        "^C9  remote."}},
      {"MOVE",
       "^C9  Command: ^C1MOVE ^C7<^C9source^C7> ^C7<^C9destination^C7>  ",
       {"^C9  This command allows you to move file(s) around on your hard drive from",
        "^C9  remote."}},
      {"VIEW", "^C9  Command: ^C1VIEW", {"^C9  This command allows you to view system log files."}},
      {"WHO",
       "^C9  Command: ^C1WHO",
       {"^C9  This command show you who is currently using the system."}},
      {"DOWNLOAD",
       "^C9  Command: ^C1DOWNLOAD ^C7<^C9pathname\\filename^C7>",
       {"^C9  This command shows allows you to download a file from anywhere on your",
        "^C9  system."}},
  };
  return kPages;
}

// Counted from 1: in "HELP DIR" the D is the sixth character.
constexpr size_t kHelpArgument = 6;

void HelpRule(Node& s) {
  EmitLine(s, CodedText("^C7") + std::string(75, '\xC4') + CodedText("^C0"));
}

void HelpSummary(Node& s) {
  ClearScreen(s);
  EmitLine(s, CodedText("^CU   Korvash Commands Available -"));
  HelpRule(s);
  for (std::string_view line : {
           "^C9 HELP <cmd> or ?  COPY <s> <d>     CLS",
           "^C9 TIME             MOVE <s> <d>     REBOOT",
           "^C9 DATE             WHO              SHOW <f>",
           "^C9 DIR <f>          TYPE <f>",
           "^C9 MEM or MEMORY    VIEW",
           "^C9 DOWNLOAD <f>     G or GOODBYE",
       }) {
    EmitLine(s, CodedText(line));
  }
  EmitNewLine(s);
  EmitLine(s,
           CodedText("^C6                     EXIT/Q   ^CUReturn to ") + s.HostConfig.SystemName());
  HelpRule(s);
  PausePrompt(s, "");
}

void ShowHelpPage(Node& s, const HelpPage& page) {
  ClearScreen(s);
  EmitLine(s, CodedText(page.usage));
  HelpRule(s);
  for (std::string_view line : page.description) EmitLine(s, CodedText(line));
  EmitNewLine(s);
  if (page.name == "DOWNLOAD") {
    EmitLine(s, CodedText("^C9        Example: ^C1DOWNLOAD C:\\ZELB\\ZELB.EXE"));
    EmitNewLine(s);
  }
  PausePrompt(s, "");
}

}  // namespace

void HelpCommand(Node& s, const std::string& line) {
  // "?" is shorter than the argument's position, so it always asks for the
  // summary.
  std::string argument = NormaliseCommandLine(CommandArgument(line, kHelpArgument));
  if (argument.empty()) {
    HelpSummary(s);
    return;
  }
  for (const HelpPage& page : HelpPages()) {
    if (argument == page.name) {
      ShowHelpPage(s, page);
      return;
    }
  }
}

}  // namespace korvash
