// The session record: the values that describe this node, this caller and
// the host, shared by every part of the program and passed explicitly.
//
// Names follow the host's own documentation of these values.  The services
// of the platform (console, clock, files, the port driver, the command
// interpreter) are reached through `io`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "host/records.h"

namespace korvash {

class Console;
class Clock;
class Waiter;
class DosFs;
class Interpreter;
class PortDriver;
class Spawner;
class VirtualPc;
struct MachineProfile;

struct Services {
  Console& console;
  Clock& clock;
  Waiter& waiter;
  DosFs& fs;
  Interpreter& interpreter;
  // The driver that serves a remote node; the port layer chooses it at
  // PortOpen through `make_driver` (nullptr until then).
  std::unique_ptr<PortDriver> driver;
  std::function<std::unique_ptr<PortDriver>(struct Session&)> make_driver;
  // Where the program's messages for the operator also go (standard error).
  std::function<void(const std::string&)> report;
  // The download run (DownloadRun): DOWNLOAD hands the checked name to it
  // with the batch-only flag.  Unset: nothing is sent.
  std::function<void(struct Session&, int16_t batch_only, const std::string& file_name)> download =
      nullptr;
  // The machine the hardware probes ask, and what it was set up from.
  VirtualPc* pc = nullptr;
  const MachineProfile* machine = nullptr;
  // Starts the programs the machine restart runs.
  Spawner* spawner = nullptr;
  // KORVASH_REBOOT: the command line that stands in for the machine
  // restart; none: the system's own restart.
  std::optional<std::string> reboot_command = std::nullopt;
};

struct Session {
  explicit Session(Services& services) : io(services) {}
  Services& io;

  // Start-up and host data.
  std::string CommandTail;
  // What to tell the operator when the session turns out to be remote and
  // the caller's line could not be had ("KORVASH_LINE is not set..."); the
  // node then runs on a line without carrier.  Empty when the line is there.
  std::string LineNotice;
  int16_t NodeNumber = 0;
  bool LocalMode = true;
  bool Online = true;
  std::string MainDir, DataDir, TextDir, ControlDir, ExtraPath;
  std::string ShellVersion;
  // How much of the program's stack was in use when the session started:
  // the status line counts the session's own use from there.
  size_t StackInUseAtStart = 0;
  ::korvash::HostConfig HostConfig;
  int16_t PortDriver = 0;
  int32_t UserRecordNumber = 0;
  int16_t NodeLogon = 0;
  std::string CallDate;
  ::korvash::UserRecord UserRecord;
  int16_t GraphicsMode = 0;
  int16_t PageLength = 0;
  int16_t LinesShown = 0;
  std::string NormalColour, PromptColour, InputColour;
  int16_t TimeAllowed = 0;
  int16_t TimeOn = 0;
  int16_t TimeLeft = 0;

  // Output: the attribute state shared by both screens.
  int16_t CurrentIntensity = 0;
  int16_t CurrentForeground = 0;
  int16_t CurrentBackground = 0;
  std::string CurrentPrompt;

  // Line input.
  std::string WrapCarry;
  int16_t LastTimeWarning = 0;

  // Session clock and the operator's keys.
  int16_t TimeAdjust = 0;
  bool ChatActive = false;
  int16_t ChatStart = 0;
  std::mt19937 Random;

  // Port layer.
  int16_t CommPort = 0;
  int16_t Handshake = 0;
  uint16_t PortBase = 0;
  int16_t PortIrq = 0;
  int32_t ChannelRate = 0;
  std::string HandshakeText;
  bool CarrierLostLogged = false;
  bool OutputAborted = false;
  // The coarse clock's tick and the waiter's count of waits at the last
  // time a listing's check between its lines asked the line and the console
  // for keys.
  int64_t OutputKeysTick = -1;
  uint64_t OutputKeysWaits = 0;
  // The waiter's count of waits when a key loop last asked the line.
  uint64_t PortAskedAtWait = ~uint64_t{0};
  bool PortIsOpen = false;
  // The caller's line descriptor that the waiter watches (-1: none).
  int WatchedLineFd = -1;
  // A hang-up (SIGHUP) or a closed link (SIGPIPE) was signalled: a lost
  // carrier from then on.
  bool HangupSignalled = false;
  bool BrokenPipeSignalled = false;
  // The program hung up the caller (the time or the idle limit): every later
  // carrier test reports the carrier lost, so the session ends at the next
  // carrier watch even where the line itself stays up (a local node, a
  // modem that keeps the carrier).
  bool HungUp = false;
  // A SIGTERM asked the session to end; the carrier check ends it.
  bool TerminateRequested = false;
  // ReturnToHost is under way: a SIGTERM seen now is not acted on again.
  bool EndingSession = false;

  // Command loop.
  std::string TempFileName;
};

}  // namespace korvash
