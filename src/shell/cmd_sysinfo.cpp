#include "shell/system_commands.h"
#include "sysinfo/reports.h"
#include "term/node.h"

namespace korvash {

Next SysinfoCommand(Node& s, const std::string&) {
  SystemReport(s);
  return Next::kPrompt;
}

}  // namespace korvash
