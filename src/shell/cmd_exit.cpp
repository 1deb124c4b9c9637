// EXIT/Q and G/BYE, the two ways of leaving the shell.
#include "base/text.h"
#include "host/logs.h"
#include "host/session_io.h"
#include "serial/port.h"
#include "shell/command_loop.h"
#include "term/banners.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"
#include "term/session_end.h"

namespace korvash {

namespace {

void LogExit(Session& s) {
  ShellLog(s, EventLine(s, s.UserRecord.UserName() + " exited Korvash"));
  ShellLog(s, " ");
}

}  // namespace

void ExitToHost(Node& s) {
  LogExit(s);
  ClearScreen(s);
  ClosingBanner(s);
  ReturnToHost(s);
}

void LogOff(Node& s) {
  s.PageLength = 0;
  if (s.GraphicsMode >= 2) ClearScreen(s);
  LogExit(s);
  EmitNewLine(s);
  UpdateClock(s);
  ClosingBanner(s);
  EmitLine(s, "Session Length: " + IntText(s.TimeOn) + " minutes");
  EmitNewLine(s);
  s.Online = false;
  if (!s.LocalMode) {
    Delay(s, 3);
    PortSetDtr(s, s.port, 0);
  }
  ReturnToHost(s);
}

}  // namespace korvash
