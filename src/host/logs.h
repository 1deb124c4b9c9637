// The activity logs: the host's bbs.log (marked with the node) and the
// program's own Korvash.log, one line per open-append-close.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

struct Session;

void HostLog(Session& s, std::string_view text);
void ShellLog(Session& s, std::string_view text);
// "MM-DD-YYYY HH:MM:SS " + text, the form of the program log's event lines.
std::string EventLine(Session& s, std::string_view text);

}  // namespace korvash
