#include "startup/start.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "base/control_bytes.h"
#include "base/version.h"
#include "host/command_tail.h"
#include "host/control_file.h"
#include "host/logs.h"
#include "host/node_file.h"
#include "host/number_text.h"
#include "host/records.h"
#include "host/session_io.h"
#include "host/user_file.h"
#include "platform/clock/clock.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/dos/dos_fs.h"
#include "platform/posix/processes.h"
#include "platform/posix/signals.h"
#include "serial/port.h"
#include "shell/command_loop.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"
#include "term/session_end.h"

namespace korvash {

namespace {

constexpr std::string_view kShellVersion = kKorvashVersion;
constexpr std::string_view kSystemPathsFile = "syspaths.cfg";
constexpr std::string_view kHostConfigFile = "MAIN.CFG";
constexpr int16_t kOperatorLevel = 255;
constexpr int16_t kLoweredLevel = 254;
constexpr int16_t kDefaultNodeCount = 4;
constexpr int32_t kLowestIdleLimit = 90;
constexpr int kRefusalWaitSeconds = 5;

// A colour code: the byte 3 and the code character.
std::string Code(char code) {
  return std::string{'\x03', code};
}

std::string BoxLine(char left, std::string_view middle, char right) {
  return Code('4') + left + std::string(middle) + right + Code('0');
}

// Overwrites a secret before its memory is given back (through a volatile
// pointer, so that the stores are not left out as dead).
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

// The start cannot go on once the port is open: the message, then the one
// way out.
[[noreturn]] void EndStart(Node& s, const std::string& message) {
  TellOperator(s, message);
  ReturnToHost(s);
}

// Why a host file could not be used: missing, a directory, or the error met.
std::string FileProblem(Session& s, std::string_view name, const Error* error = nullptr) {
  auto resolved = s.io.fs.Resolve(name);
  if (resolved.is_error()) {
    DosError dos = resolved.error().dos();
    if (dos == DosError::kPathNotFound || dos == DosError::kFileNotFound) {
      return std::string(name) + " not found";
    }
    return "cannot open " + std::string(name) + ": " + resolved.error().message();
  }
  const ResolvedPath& path = resolved.value();
  if (!path.exists) return path.dos_path + " not found";
  if (path.is_directory) return path.dos_path + " is a directory, not a file";
  if (error != nullptr) return "cannot read " + path.dos_path + ": " + error->message();
  return "cannot read " + path.dos_path;
}

// Reads record 1 of a host file that must exist.  Returns the bytes read
// (0 for an empty file), or nullopt after telling the operator.
template <size_t N>
std::optional<size_t> ReadFirstRecord(Session& s, std::string_view name,
                                      std::array<uint8_t, N>& bytes) {
  auto resolved = s.io.fs.Resolve(name);
  if (resolved.is_error() || !resolved.value().exists || resolved.value().is_directory) {
    TellOperator(s, FileProblem(s, name));
    return std::nullopt;
  }
  auto read = s.io.fs.ReadRecord(name, 1, bytes);
  if (read.is_error()) {
    TellOperator(s, FileProblem(s, name, &read.error()));
    return std::nullopt;
  }
  return read.value();
}

std::string ShortRecordProblem(std::string_view name, size_t have, size_t record) {
  return std::string(name) + " holds " + std::to_string(have) + " bytes, less than one " +
         std::to_string(record) + "-byte record";
}

// syspaths.cfg: the host's directories, each with a backslash appended.
// An empty file leaves them empty (the current directory).
bool ReadSystemPaths(Session& s) {
  std::array<uint8_t, SystemPaths::kSize> bytes{};
  auto read = ReadFirstRecord(s, kSystemPathsFile, bytes);
  if (!read) return false;
  if (*read == 0) return true;
  if (*read < bytes.size()) {
    TellOperator(s, ShortRecordProblem(kSystemPathsFile, *read, bytes.size()));
    return false;
  }
  SystemPaths paths = SystemPaths::FromBytes(bytes).release_value();
  s.MainDir = paths.MainDir() + "\\";
  s.DataDir = paths.DataDir() + "\\";
  s.TextDir = paths.TextDir() + "\\";
  s.ControlDir = paths.ControlDir() + "\\";
  s.ExtraPath = paths.ExtraPath();
  return true;
}

// MAIN.CFG, with the two values the program corrects in memory.
bool ReadHostConfig(Session& s) {
  std::array<uint8_t, HostConfig::kSize> bytes{};
  auto read = ReadFirstRecord(s, kHostConfigFile, bytes);
  if (!read) return false;
  if (*read < bytes.size()) {
    TellOperator(s, ShortRecordProblem(kHostConfigFile, *read, bytes.size()));
    return false;
  }
  s.HostConfig = HostConfig::FromBytes(bytes).release_value();
  s.PortDriver = s.HostConfig.PortDriver();
  if (s.HostConfig.NodeCount() < 1 || s.HostConfig.NodeCount() > kHighestNodeNumber) {
    s.HostConfig.SetNodeCount(kDefaultNodeCount);
  }
  if (s.HostConfig.IdleLimit() < kLowestIdleLimit) s.HostConfig.SetIdleLimit(kLowestIdleLimit);
  return true;
}

// A remote caller may not hold the operator's level unless the host allows
// remote operators; the lowering lives only in memory.
void ApplyLevelRule(Session& s) {
  if (s.HostConfig.RemoteSysopAllowed() == 0 && s.UserRecord.SecurityLevel() >= kOperatorLevel &&
      !s.LocalMode) {
    s.UserRecord.SetSecurityLevel(kLoweredLevel);
  }
}

int16_t ClampToInt16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// The caller's record as the file holds it now; ends the start when it
// cannot be read.
UserRecord ReadCallerRecord(Node& s) {
  std::optional<UserRecord> record = ReadUserRecord(s, s.UserRecordNumber);
  if (!record) {
    EndStart(s,
             "cannot read record " + std::to_string(s.UserRecordNumber) + " of " + UserFileName(s));
  }
  return *record;
}

// The refusal box, a pause, and back to the host.
[[noreturn]] void Refuse(Node& s) {
  ClearScreen(s);
  const std::string rule(44, '\xC4');
  EmitLine(s, BoxLine('\xDA', rule, '\xBF'));
  EmitLine(s, BoxLine('\xB3', " This utility is for system operators only! ", '\xB3'));
  EmitLine(s, BoxLine('\xC0', rule, '\xD9'));
  Delay(s, kRefusalWaitSeconds);
  ReturnToHost(s);
}

}  // namespace

bool LoadSession(Node& s) {
  // 1. The node number.
  std::optional<int16_t> node = NodeNumberOfTail(s.CommandTail);
  if (!node) return false;
  s.NodeNumber = *node;

  // 2. The host's directories.
  if (!ReadSystemPaths(s)) return false;

  // 3. The random generator.
  s.Random.seed(RandomSeedOfTail(s.CommandTail));

  // 4. The host configuration.
  if (!ReadHostConfig(s)) return false;

  // 5 and 6: the colour table is built into the output layer, and the local
  // console is open already (io.console).

  // 7. The port.
  OpenPortOrEnd(s);

  // 8. The node's record.
  const std::string node_file = s.ControlDir + "control.dat";
  if (!OpenNodeFile(s)) {
    EndStart(s, "cannot open " + node_file + " or add its missing node records");
  }
  std::optional<NodeRecord> node_record = ReadNodeRecord(s, s.NodeNumber + 1);
  if (!node_record) {
    // A read that failed is told as such, out of descriptors above all,
    // not as a record that is not there.
    std::array<uint8_t, NodeRecord::kSize> bytes{};
    if (auto read = s.io.fs.ReadRecord(node_file, s.NodeNumber + 1, bytes); read.is_error()) {
      EndStart(s, "cannot read record " + std::to_string(s.NodeNumber + 1) + " of " + node_file +
                      (read.error().OutOfDescriptors() ? ": too many open files" : "") + " (" +
                      read.error().message() + ")");
    }
    EndStart(s, node_file + " holds no record for node " + std::to_string(s.NodeNumber) +
                    " (MAIN.CFG gives " + std::to_string(s.HostConfig.NodeCount()) + " nodes)");
  }
  s.UserRecordNumber = node_record->NodeUserRecord();
  s.NodeLogon = node_record->NodeLogonMinute();
  s.CallDate = node_record->NodeCallDate();
  // Node 0 is the console itself and has no port, whatever its record says.
  // So is a caller the host puts at the console.
  if (s.NodeNumber != 0 && !s.io.local_caller) s.LocalMode = node_record->ConnectSpeed() == 0;
  if (s.LocalMode && !s.io.console.HasKeyboard() && s.io.console.KeyboardMayCome()) {
    // A console served to operators who attach: the session is theirs, and
    // begins when one of them has the keyboard.
    TellOperator(s, "this is a local session: waiting for an operator to attach with a keyboard");
    while (!s.io.console.HasKeyboard() && !EndingSignalPending()) {
      s.io.waiter.WaitUntil(Waiter::kForever);
    }
    if (!s.io.console.HasKeyboard()) EndStart(s, "asked to end before an operator attached");
  }
  if (s.LocalMode && !s.io.console.HasKeyboard()) {
    EndStart(s, "this is a local session, but the console has no keyboard: nobody could type");
  }
  if (!s.LocalMode && !s.port.LineNotice.empty()) TellOperator(s, s.port.LineNotice);

  // 9. The caller's record.
  const int64_t user_count = OpenUserFile(s);
  if (user_count < 0) EndStart(s, FileProblem(s, UserFileName(s)));
  if (s.UserRecordNumber < 1 || s.UserRecordNumber > user_count) ReturnToHost(s);
  s.UserRecord = ReadCallerRecord(s);

  // 10. The level rule.
  ApplyLevelRule(s);

  // 11. Terminal mode and page length.
  s.GraphicsMode = s.UserRecord.GraphicsMode();
  if (s.LocalMode && s.GraphicsMode == 3) s.GraphicsMode = 2;
  s.PageLength = s.UserRecord.PageLength();

  // 12. The caller's colours.
  s.PromptColour.clear();
  s.InputColour.clear();
  if (s.GraphicsMode != 0) {
    s.NormalColour = ColourCodeText(s.UserRecord.NormalColour());
    s.PromptColour = ColourCodeText(s.UserRecord.PromptColour());
    s.InputColour = ColourCodeText(s.UserRecord.InputColour());
  }

  // 13. The day's time, from the record read afresh.
  if (OpenUserFile(s) < 0) EndStart(s, FileProblem(s, UserFileName(s)));
  s.UserRecord = ReadCallerRecord(s);
  int32_t minutes_counted = s.UserRecord.MinutesUsed();
  if (s.UserRecord.LastCallDate() != s.CallDate) {
    // The first call of a new day.
    s.UserRecord.SetMinutesUsed(0);
    if (!WriteUserRecord(s, s.UserRecordNumber, s.UserRecord)) {
      TellOperator(s, "cannot write record " + std::to_string(s.UserRecordNumber) + " of " +
                          UserFileName(s) + ": the minutes used today stay as they were");
    }
    minutes_counted = 0;
  }
  s.TimeAllowed = ClampToInt16(int32_t{s.UserRecord.DailyMinutes()} - minutes_counted);
  UpdateClock(s);

  // 14. The level rule again: the fresh copy holds the stored level.
  ApplyLevelRule(s);
  return true;
}

bool CheckAccess(Node& s) {
  const std::string name = s.MainDir + "korvash.ctl";
  auto opened = s.io.fs.OpenText(name);
  if (opened.is_error()) EndStart(s, FileProblem(s, name, &opened.error()));
  LineReader& file = *opened.value();

  ControlFile control;
  if (!file.Next(control.level_text) || !file.Next(control.password)) {
    if (file.error()) EndStart(s, FileProblem(s, name, &*file.error()));
    EndStart(s, name + " holds fewer than two lines (the level and the password)");
  }
  std::string password = control.PasswordIsSystemKeyword()
                             ? CompareKey(s.HostConfig.SystemPasswordRaw())
                             : CompareKey(control.password);
  Wipe(control.password);

  // Only the last line read counts: the caller is listed when it matches.
  const std::string wanted = CompareKey(s.UserRecord.UserName());
  bool listed = false;
  std::string line;
  while (!listed && file.Next(line)) listed = CompareKey(line) == wanted;
  if (!listed && file.error()) {
    Wipe(password);
    EndStart(s, FileProblem(s, name, &*file.error()));
  }

  const std::string user_name = s.UserRecord.UserName();
  if (!listed) {
    Wipe(password);
    Refuse(s);
  }
  if (control.RequiredLevel() > s.UserRecord.SecurityLevel()) {
    Wipe(password);
    HostLog(s, Code('6') + "WARNING: " + Code('0') + user_name +
                   " tried to access Korvash illegally." + Code('0'));
    ShellLog(s, EventLine(s, "WARNING: " + user_name +
                                 " tried to access Korvash illegally (acc. < 255)."));
    Refuse(s);
  }

  ClearScreen(s);
  Emit(s, "Korvash System Password: ");
  std::string typed;
  ReadLine(s, typed, "X");
  std::string typed_key = CompareKey(typed);
  const bool accepted = typed_key == password;
  Wipe(typed_key);
  Wipe(typed);
  Wipe(password);
  // The line's buffers held the typed password too.
  PortWipeReceived(s.port);
  // A caller who hung up or ran out of time at the prompt leaves here.
  CarrierWatch(s);
  if (accepted) return true;

  HostLog(s, Code('2') + "CAUTION:" + Code('0') + " " + user_name +
                 " tried to access Korvash with an invalid password.");
  ShellLog(s, EventLine(s, "CAUTION: " + user_name + " failed access"));
  ReturnToHost(s);
}

void StartSession(Node& s) {
  s.StackAtStart = sys::StackPosition();
  if (!LoadSession(s)) {
    s.io.console.Flush();
    throw ProgramEnd{0};
  }
  s.ShellVersion = std::string(kShellVersion);
  if (CheckAccess(s)) {
    CommandLoopState loop;
    CommandLoop(s, loop);
  }
  ReturnToHost(s);
}

}  // namespace korvash
