// TIME and DATE: the caller sets the machine's clock through the command
// interpreter's own TIME and DATE, which check and carry out the answer.
#include "base/text.h"
#include "host/logs.h"
#include "platform/clock/clock.h"
#include "serial/port.h"
#include "shell/system_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

struct ClockSetting {
  std::string_view shown;    // "^C0Current system time is: "
  std::string_view asked;    // "^C0Enter new time        : "
  std::string_view width;    // the line editor's mode: the longest answer
  std::string_view logged;   // "   Set TIME : "
  std::string_view command;  // "time "
  std::string (LocalTime::*text)() const;
};

void SetClockCommand(Node& s, const ClockSetting& setting) {
  EmitLine(s, CodedText(setting.shown) + (s.io.clock.Now().*setting.text)());
  Emit(s, CodedText(setting.asked));
  std::string answer;
  ReadLine(s, answer, setting.width);
  CarrierWatch(s);
  if (answer.empty()) {
    EmitNewLine(s);
    return;
  }
  // The answer goes on exactly as typed: the interpreter's command judges it.
  ShellLog(s, std::string(setting.logged) + (s.io.clock.Now().*setting.text)() + " to " + answer);
  RunDosCommand(s, std::string(setting.command) + answer);
  EmitNewLine(s);
}

}  // namespace

void TimeCommand(Node& s) {
  SetClockCommand(s, {"^C0Current system time is: ", "^C0Enter new time        : ", "8",
                      "   Set TIME : ", "time ", &LocalTime::TimeText});
}

void DateCommand(Node& s) {
  SetClockCommand(s, {"^C0Current system date is: ", "^C0Enter new date        : ", "10",
                      "   Set DATE : ", "date ", &LocalTime::DateText});
}

}  // namespace korvash
