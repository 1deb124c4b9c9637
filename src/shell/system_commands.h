// TIME, DATE, HELP and ?, and the reports: SYSINFO, WHO, MEM and MEMORY.
#pragma once

#include <string>

#include "shell/command_loop.h"

#include "shell/command_loop.h"

namespace korvash {

struct Node;

// TIME and DATE: show the current value, ask for a new one and hand it, as
// typed, to the command interpreter's own TIME or DATE.
void TimeCommand(Node& s);
void DateCommand(Node& s);
// REBOOT: asks whether to restart the machine, counts down ten seconds
// (the key "A" aborts) and restarts it.  Back to the header when declined
// or aborted; otherwise the program ends with the restart.
Next RebootCommand(Node& s, const std::string& line);

// HELP and ?: the summary, or the page of the command named from position 6
// of the (normalised) command line on.
void HelpCommand(Node& s, const std::string& line);
// SYSINFO: the system report (it ends in its own empty line).
Next SysinfoCommand(Node& s, const std::string& line);
// WHO: the who-is-on listing and an empty line.
Next WhoCommand(Node& s, const std::string& line);
// MEM and MEMORY: the memory report and an empty line.
Next MemCommand(Node& s, const std::string& line);

}  // namespace korvash
