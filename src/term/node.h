// The node at work: the caller's session (host), the port's state (serial)
// and the screen's state, which is this layer's, with the terminal's own
// values for line input, the session clock, chat and the carrier watch.
//
// The program makes one Node and hands it down; the layers below take the
// part they use (Session&, PortState&).
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "host/session.h"
#include "serial/port.h"

namespace korvash {

// What the screen shows now, the same on both screens.
struct ScreenState {
  // The attribute state.
  int16_t CurrentIntensity = 0;
  int16_t CurrentForeground = 0;
  int16_t CurrentBackground = 0;
  int16_t LinesShown = 0;
  std::string CurrentPrompt;
  // The word that line input carries over to the next line.
  std::string WrapCarry;
  // The coarse clock's tick and the waiter's count of waits at the last
  // time a listing's check between its lines asked the line and the console
  // for keys.
  int64_t OutputKeysTick = -1;
  uint64_t OutputKeysWaits = 0;
};

struct Node : Session {
  explicit Node(Services& services) : Session(services) {}

  PortState port;
  ScreenState screen;

  // Line input.
  int16_t LastTimeWarning = 0;

  // Session clock and the operator's keys.
  int16_t TimeAdjust = 0;
  bool ChatActive = false;
  int16_t ChatStart = 0;
  std::mt19937 Random;

  // The carrier watch and the listings.
  bool CarrierLostLogged = false;
  bool OutputAborted = false;
  // ReturnToHost is under way: a SIGTERM seen now is not acted on again.
  bool EndingSession = false;
};

}  // namespace korvash
