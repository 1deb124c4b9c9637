#include "term/session_end.h"

#include "platform/console/console.h"
#include "serial/port.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

void ReturnToHost(Node& s) {
  s.EndingSession = true;
  EmitNewLine(s);
  EmitLine(s, "Returning you to " + s.HostConfig.SystemName());
  // The port of a remote node was opened at the start, also when its record
  // made the session local.
  if (s.NodeNumber != 0) PortClose(s, s.port);
  s.io.console.Flush();
  throw ProgramEnd{0};
}

}  // namespace korvash
