/*
 * Shows the memory report, ends it with a new line and returns to the prompt.
 */
#include "host/session.h"
#include "shell/system_commands.h"
#include "sysinfo/reports.h"
#include "term/output.h"

namespace korvash {

Next MemCommand(Session& s, const std::string&) {
  MemoryReport(s);
  EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace korvash
