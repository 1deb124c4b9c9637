#include "term/chat.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/control_bytes.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"

namespace korvash {

namespace {

int16_t AddMinutes(int16_t value, int minutes) {
  return static_cast<int16_t>(std::clamp(value + minutes, INT16_MIN, INT16_MAX));
}

}  // namespace

// The chat's minutes do not count against the caller's time.
void GiveBackChatMinutes(Node& s) {
  s.TimeAdjust = AddMinutes(s.TimeAdjust, MinutesBetween(MinuteOfDay(s), s.ChatStart));
}

void LineChat(Node& s) {
  s.ChatActive = true;
  EmitNewLine(s);
  EmitLine(s, "Entering Chat Mode With " + BlankControlBytes(s.HostConfig.SysopName()));
  s.ChatStart = static_cast<int16_t>(MinuteOfDay(s));
  EmitLine(s, " ");
  // Both sides type into the same line: the key wait takes keys from
  // either.  In terminal mode 1 the chat lines follow each other without
  // the empty line that mode 2 puts after every input.
  while (s.ChatActive && s.Online) {
    const int16_t mode = s.GraphicsMode;
    if (s.GraphicsMode != 0) s.GraphicsMode = 1;
    std::string line;
    ReadLine(s, line, "W");
    s.GraphicsMode = mode;
  }
  // A word carried from the chat's last line is the chat's: the line that
  // was being typed before the chat (a password, a command) never gets it.
  // (The F1 that ended the chat can be taken as the key after a Ctrl-C,
  // which leaves the chat's line open until it wraps or ends.)
  s.screen.WrapCarry.clear();
  Emit(s, s.screen.CurrentPrompt);
  // The next carrier test decides whether the caller is still there.
  s.Online = true;
}

void EndLineChat(Node& s) {
  s.ChatActive = false;
  Emit(s, "\r\nChat Mode Terminated.\r\n");
  s.Online = true;
  GiveBackChatMinutes(s);
}

}  // namespace korvash
