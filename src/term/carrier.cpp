#include "term/carrier.h"

#include <optional>

#include "host/logs.h"
#include "host/session_io.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/posix/time.h"
#include "serial/port.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/session_end.h"

namespace korvash {

void OpenPortOrEnd(Node& s) {
  if (PortOpen(s, s.port)) return;
  TellOperator(s, "FOSSIL Driver not found. Aborting...");
  s.io.console.Flush();
  throw ProgramEnd{0};
}

void CheckCarrier(Node& s) {
  s.Online = PortCarrier(s, s.port);
  if (s.port.TerminateRequested && !s.EndingSession) {
    s.EndingSession = true;
    ReturnToHost(s);
  }
  if (s.Online) return;
  PortSetDtr(s, s.port, 0);
  if (!s.CarrierLostLogged) {
    s.CarrierLostLogged = true;
    HostLog(s, "Carrier Lost!");
  }
}

void CarrierWatch(Node& s) {
  CheckCarrier(s);
  if (s.Online) return;
  HostLog(s, "!!!!!CARRIER LOST!!!!!");
  ShellLog(s, "!!!!!CARRIER LOST!!!!!");
  s.EndingSession = true;
  ReturnToHost(s);
}

void PollOutputKeys(Node& s) {
  s.OutputAborted = false;
  CheckCarrier(s);
  if (!s.Online) return;
  // What the line and the console have delivered is looked at after every
  // line; the system is asked for more at the first check after a wait and
  // then once per tick of the coarse clock, so a fast listing makes few
  // system calls and a key still counts within milliseconds.
  const int64_t tick = sys::CoarseMonotonicNanoseconds();
  const uint64_t waits = s.io.waiter.wait_count();
  const bool ask = tick != s.screen.OutputKeysTick || waits != s.screen.OutputKeysWaits;
  s.screen.OutputKeysTick = tick;
  s.screen.OutputKeysWaits = waits;
  int code;
  if (!s.LocalMode && (ask ? PortCharReady(s, s.port) : PortCharWaiting(s, s.port))) {
    code = PortReadChar(s, s.port);
  } else {
    if (!ask) return;
    std::optional<Key> key = s.io.console.ReadKey();
    if (!key || key->extended) return;
    code = key->code;
  }
  switch (code) {
    case 3:  // Ctrl-C
    case ' ':
      s.screen.LinesShown = 0;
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
