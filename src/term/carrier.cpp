#include "term/carrier.h"

#include <optional>

#include "host/logs.h"
#include "host/session.h"
#include "host/session_io.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "term/line_input.h"
#include "term/session_end.h"

namespace korvash {

void OpenPortOrEnd(Session& s) {
  if (PortOpen(s)) return;
  TellOperator(s, "FOSSIL Driver not found. Aborting...");
  s.io.console.Flush();
  throw ProgramEnd{0};
}

void CheckCarrier(Session& s) {
  s.Online = PortCarrier(s);
  if (s.TerminateRequested && !s.EndingSession) {
    s.EndingSession = true;
    ReturnToHost(s);
  }
  if (s.Online) return;
  PortSetDtr(s, 0);
  if (!s.CarrierLostLogged) {
    s.CarrierLostLogged = true;
    HostLog(s, "Carrier Lost!");
  }
}

void CarrierWatch(Session& s) {
  CheckCarrier(s);
  if (s.Online) return;
  HostLog(s, "!!!!!CARRIER LOST!!!!!");
  ShellLog(s, "!!!!!CARRIER LOST!!!!!");
  s.EndingSession = true;
  ReturnToHost(s);
}

void PollOutputKeys(Session& s) {
  s.OutputAborted = false;
  CheckCarrier(s);
  if (!s.Online) return;
  int code;
  if (!s.LocalMode && PortCharReady(s)) {
    code = PortReadChar(s);
  } else {
    std::optional<Key> key = s.io.console.ReadKey();
    if (!key || key->extended) return;
    code = key->code;
  }
  switch (code) {
    case 3:  // Ctrl-C
    case ' ':
      s.LinesShown = 0;
      s.OutputAborted = true;
      break;
    case 19:  // Ctrl-S
    case 'p':
    case 'P':
      WaitKey(s);
      break;
    default:
      break;  // swallowed
  }
}

}  // namespace korvash
