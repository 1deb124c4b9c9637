#include "term/session_clock.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/keys.h"
#include "base/text.h"
#include "host/session_io.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/node.h"
#include "term/operator_keys.h"
#include "term/output.h"

namespace korvash {

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kCtrlT = 20;

int16_t Clamp16(int value) {
  return static_cast<int16_t>(std::clamp(value, INT16_MIN, INT16_MAX));
}

// The local keys that come to the caller's side as key codes.
std::optional<int> CursorKeyCode(uint8_t scan_code) {
  switch (scan_code) {
    case scan::kHome:
      return 250;
    case scan::kRight:
      return 251;
    case scan::kLeft:
      return 252;
    case scan::kDown:
      return 253;
    case scan::kUp:
      return 254;
    case scan::kPgDn:
      return 14;
    case scan::kPgUp:
      return 21;
    case scan::kIns:
      return 15;
    case scan::kDel:
      return 4;
    case scan::kEnd:
      return 5;
    default:
      return std::nullopt;
  }
}

// Ctrl-T: the time of day and the caller's minutes, then the prompt again.
void ShowTime(Node& s) {
  EmitLine(s, s.NormalColour);
  EmitNewLine(s);
  UpdateClock(s);
  EmitLine(s, "Time: " + s.io.clock.Now().TimeText() + " ");
  EmitLine(s, "Time On:" + SignedNumberText(s.TimeOn));
  EmitLine(s, "Time Remaining:" + SignedNumberText(s.TimeLeft));
  EmitNewLine(s);
  Emit(s, s.screen.CurrentPrompt);
}

// The caller's time is used up: hang up.  The session then ends through the
// carrier watch, on a local node too (where there is no line to drop) and
// where the modem keeps the carrier.
void TimeExpired(Node& s) {
  Emit(s, "\r\nTime Expired.\r\n");
  s.Online = false;
  s.port.HungUp = true;
  PortSetDtr(s, s.port, 0);
  Delay(s, 2);
  PortSetDtr(s, s.port, 1);
}

}  // namespace

int MinuteOfDay(Session& s) {
  return s.io.clock.Now().MinuteOfDay();
}

int SecondsOfDay(Session& s) {
  return s.io.clock.Now().RoundedSecondsOfDay();
}

int MinutesBetween(int now, int start) {
  return now >= start ? now - start : now - start + kMinutesPerDay;
}

void UpdateClock(Node& s) {
  s.TimeOn = Clamp16(MinutesBetween(MinuteOfDay(s), s.NodeLogon));
  s.TimeLeft = Clamp16(int{s.TimeAllowed} + s.TimeAdjust - s.TimeOn);
}

int PollKey(Node& s) {
  s.screen.LinesShown = 0;
  UpdateClock(s);
  if (s.TimeLeft < 0 && !s.ChatActive) {
    TimeExpired(s);
    return -1;
  }
  CheckCarrier(s);
  if (!s.Online) return -1;

  int key = -1;
  if (!s.LocalMode && PortCharArrived(s, s.port)) {
    key = PortReadChar(s, s.port);
  } else {
    if (!s.LocalMode) ReleaseTimeSlice(s);
    for (;;) {
      std::optional<Key> local = s.io.console.ReadKey();
      if (!local) {
        ReleaseTimeSlice(s);
        return -1;
      }
      if (!local->extended) {
        key = local->code;
        break;
      }
      if (auto code = CursorKeyCode(local->code)) return *code;
      // Shift-F1 with no split-screen chat possible: read the keyboard again.
      if (local->code == scan::kShiftF1 && (s.LocalMode || s.ChatActive)) continue;
      // The operator's other keys: their action, then no key for the
      // caller (or the Enter that finishes the line of a chat just ended).
      const int after = OperatorKey(s, local->code);
      ReleaseTimeSlice(s);
      return after;
    }
  }

  if (key == kCtrlT) {
    ShowTime(s);
    return -1;
  }
  return key;
}

}  // namespace korvash
