#include "term/operator_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "base/keys.h"
#include "host/records.h"
#include "host/session_io.h"
#include "host/user_file.h"
#include "platform/clock/waiter.h"
#include "platform/command/interpreter.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/chat.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"
#include "term/status_line.h"

namespace korvash {

namespace {

constexpr int kLevelStep = 5;
constexpr char kHold[] = "<Hold>";

double RandomFraction(Node& s) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(s.Random);
}

// F3 and Shift-F3.
void AdjustTime(Node& s, int minutes) {
  s.TimeAdjust = static_cast<int16_t>(std::clamp(s.TimeAdjust + minutes, INT16_MIN, INT16_MAX));
  StatusLine(s);
}

// F4 and Shift-F4: the caller's record is read afresh and only its level
// changes, so that what another node wrote meanwhile stays; the record goes
// back in one write.  No bound is applied to the level.
void AdjustLevel(Node& s, int step) {
  if (s.UserRecordNumber == 0) return;
  if (OpenUserFile(s) < 0) return;
  std::optional<UserRecord> record = ReadUserRecord(s, s.UserRecordNumber);
  if (!record) return;
  record->SetSecurityLevel(static_cast<int16_t>(record->SecurityLevel() + step));
  if (!WriteUserRecord(s, s.UserRecordNumber, *record)) {
    // The status line goes on showing the level that is stored.
    TellOperator(s, "cannot write record " + std::to_string(s.UserRecordNumber) +
                        " of the user file: the level stays as it was");
    return;
  }
  s.UserRecord = *record;
  StatusLine(s);
}

// F5: the caller waits on "<Hold>" while the operator works in the shell.
void OperatorShell(Node& s) {
  Emit(s, kHold);
  ClearLocalScreen(s);
  // The caller sees "<Hold>" while the shell runs, not after it.
  s.io.waiter.Flush();
  (void)s.io.interpreter.RunOperatorShell();
  ClearLocalScreen(s);
  EraseChars(s, static_cast<int>(sizeof kHold - 1));
}

// F10: the caller is hung up; the session ends at the next carrier test,
// also where the line stays up (a local node, a modem that keeps the
// carrier).
void HangUp(Node& s) {
  s.Online = false;
  s.port.HungUp = true;
  PortSetDtr(s, s.port, 0);
}

// Shift-F10: line noise, then the hang-up.  The bytes go out as they are:
// a colour-code byte among them is noise like any other.
void NoiseAndHangUp(Node& s) {
  const int count = NoiseLength(s);
  for (int i = 0; i < count; ++i) {
    const char byte = static_cast<char>(NoiseByte(s));
    CheckCarrier(s);
    if (!s.Online) break;
    ConsolePrint(s, std::string_view(&byte, 1));
    if (!s.LocalMode) PortSend(s, s.port, std::string_view(&byte, 1));
  }
  HangUp(s);
  Delay(s, 1);
}

// Ctrl-F10: the host's storm screen, then the hang-up.
void StormAndHangUp(Node& s) {
  ShowFile(s, s.TextDir + "STORM.TXT");
  Delay(s, 2);
  HangUp(s);
}

}  // namespace

int NoiseLength(Node& s) {
  return static_cast<int>(std::lround(RandomFraction(s) * 60 + 140));
}

uint8_t NoiseByte(Node& s) {
  return static_cast<uint8_t>(std::lround(RandomFraction(s) * 255));
}

int OperatorKey(Node& s, uint8_t scan_code) {
  switch (scan_code) {
    case scan::kF1:
      if (s.ChatActive) {
        EndLineChat(s);
        return 13;
      }
      LineChat(s);
      break;
    case scan::kShiftF1:
      SplitScreenChat(s);
      break;
    case scan::kF3:
      AdjustTime(s, 1);
      break;
    case scan::kShiftF3:
      AdjustTime(s, -1);
      break;
    case scan::kF4:
      AdjustLevel(s, kLevelStep);
      break;
    case scan::kShiftF4:
      AdjustLevel(s, -kLevelStep);
      break;
    case scan::kF5:
      OperatorShell(s);
      break;
    case scan::kF9:
      EmitNewLine(s);
      Emit(s, std::string(s.screen.CurrentPrompt));
      break;
    case scan::kF10:
      HangUp(s);
      Delay(s, 1);
      break;
    case scan::kShiftF10:
      NoiseAndHangUp(s);
      break;
    case scan::kCtrlF10:
      StormAndHangUp(s);
      break;
    default:
      break;  // any other extended key does nothing
  }
  return -1;
}

}  // namespace korvash
