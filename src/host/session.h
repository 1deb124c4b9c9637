// The session record: the values that describe this node, this caller and
// the host, passed explicitly to whatever uses them.
//
// Names follow the host's own documentation of these values.  The services
// of the platform (console, clock, files, the command interpreter) are
// reached through `io`.  The port's state is the serial layer's (PortState,
// serial/port.h), the screen's the terminal's (ScreenState); the node at
// work (Node, term/node.h) holds all three.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"

namespace korvash {

class Console;
class Clock;
class Waiter;
class DosFs;
class Interpreter;
class Spawner;
class VirtualPc;
struct MachineProfile;

struct Services {
  Console& console;
  Clock& clock;
  Waiter& waiter;
  DosFs& fs;
  Interpreter& interpreter;
  // Where the program's messages for the operator also go (standard error).
  std::function<void(const std::string&)> report;
  // The machine the hardware probes ask, and what it was set up from.
  VirtualPc* pc = nullptr;
  const MachineProfile* machine = nullptr;
  // Starts the programs the machine restart runs.
  Spawner* spawner = nullptr;
  // KORVASH_REBOOT: the command line that stands in for the machine
  // restart; none: the system's own restart.
  std::optional<std::string> reboot_command = std::nullopt;
  // The host says the caller sits at the console (a DOOR32.SYS of comm type
  // 0): the session is local on any node, and no port is opened.
  bool local_caller = false;
};

struct Session {
  explicit Session(Services& services) : io(services) {}
  Services& io;

  // Start-up and host data.
  std::string CommandTail;
  int16_t NodeNumber = 0;
  bool LocalMode = true;
  bool Online = true;
  std::string MainDir, DataDir, TextDir, ControlDir, ExtraPath;
  std::string ShellVersion;
  // Where the program's stack stood when the session started (0: not
  // known): the status line counts the session's own use from there.
  uintptr_t StackAtStart = 0;
  ::korvash::HostConfig HostConfig;
  int16_t PortDriver = 0;
  int32_t UserRecordNumber = 0;
  int16_t NodeLogon = 0;
  std::string CallDate;
  ::korvash::UserRecord UserRecord;
  int16_t GraphicsMode = 0;
  int16_t PageLength = 0;
  std::string NormalColour, PromptColour, InputColour;
  int16_t TimeAllowed = 0;
  int16_t TimeOn = 0;
  int16_t TimeLeft = 0;
};

}  // namespace korvash
