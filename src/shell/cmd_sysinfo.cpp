/*
 * Shows the system report and returns to the prompt, ignoring the line.
 */
#include "host/session.h"
#include "shell/system_commands.h"
#include "sysinfo/reports.h"

namespace korvash {

Next SysinfoCommand(Session& s, const std::string&) {
  SystemReport(s);
  return Next::kPrompt;
}

}  // namespace korvash
