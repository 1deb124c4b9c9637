#include "shell/system_commands.h"
#include "sysinfo/reports.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

Next MemCommand(Node& s, const std::string&) {
  MemoryReport(s);
  EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace korvash
