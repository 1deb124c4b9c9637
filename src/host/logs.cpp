#include "host/logs.h"

#include <span>
#include <string>

#include "base/text.h"
#include "host/session.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// One line appended with one write; a log that cannot be written (its
// directory missing, the disk full, the file locked) loses the line and the
// session goes on.
void AppendLogLine(Session& s, const std::string& dos_path, std::string line) {
  line += kLineEnd;
  auto appended = s.io.fs.AppendLine(
      dos_path, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  (void)appended;
}

// "CH", the node in decimal with the sign position that a number 0 and up
// has (a blank), and a blank: "CH 7 ", "CH 12 ".
std::string HostLogMark(int node_number) {
  return "CH" + SignedNumberText(node_number) + " ";
}

}  // namespace

void HostLog(Session& s, std::string_view text) {
  AppendLogLine(s, s.DataDir + "bbs.log", HostLogMark(s.NodeNumber) + std::string(text));
}

void ShellLog(Session& s, std::string_view text) {
  AppendLogLine(s, s.DataDir + "Korvash.log", std::string(text));
}

std::string EventLine(Session& s, std::string_view text) {
  LocalTime now = s.io.clock.Now();
  return now.DateText() + " " + now.TimeText() + " " + std::string(text);
}

}  // namespace korvash
