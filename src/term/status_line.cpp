#include "term/status_line.h"

#include <algorithm>

#include "base/control_bytes.h"
#include "base/text.h"
#include "platform/pc/machine_profile.h"
#include "platform/posix/processes.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"

namespace korvash {

namespace {

constexpr char kSeparator = '\xB3';  // 179, the vertical line
constexpr size_t kHandleWidth = 24;
constexpr size_t kStatusTextWidth = 12;
constexpr char kEsc = '\x1b';
// The stack of the DOS program the status line describes (8 KB, as a
// compiled program of the time would set it).  Its free bytes are this less
// what the session has put on the program's own stack at the moment, so
// that the figure moves as a DOS program's would and fits its four columns.
constexpr int64_t kModelledStack = 8192;

// A text field: cut to its width, blank-filled to it.
std::string TextField(std::string_view text, size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

}  // namespace

std::string PictureNumber(int64_t value, size_t width) {
  std::string digits = std::to_string(value);
  return digits.size() > width ? "%" + digits : RightAligned(digits, width);
}

std::string StatusLinePicture(const StatusLineValues& v) {
  std::string line;
  line += PictureNumber(v.user_record_number, 4);
  line += kSeparator;
  line += TextField(v.handle, kHandleWidth);
  line += kSeparator;
  line += TextField(v.status_text, kStatusTextWidth);
  line += kSeparator;
  line += PictureNumber(v.security_level, 3);
  line += kSeparator;
  line += PictureNumber(v.daily_minutes, 4);
  line += kSeparator;
  line += PictureNumber(v.time_left, 4);
  line += kSeparator;
  line += PictureNumber(0, 6);
  line += kSeparator;
  line += PictureNumber(v.general_memory_kb, 3) + "k";
  line += kSeparator;
  line += PictureNumber(v.text_memory_kb, 3) + "k";
  line += kSeparator;
  line += PictureNumber(v.free_stack_bytes, 4);
  return line;
}

void StatusLine(Node& s) {
  UpdateClock(s);
  StatusLineValues v;
  v.user_record_number = s.UserRecordNumber;
  // The user record's texts reach the operator's terminal without their
  // control bytes.
  const std::string handle = BlankControlBytes(s.UserRecord.UserHandleRaw());
  const std::string status_text = BlankControlBytes(s.UserRecord.StatusTextRaw());
  v.handle = handle;
  v.status_text = status_text;
  v.security_level = s.UserRecord.SecurityLevel();
  v.daily_minutes = s.UserRecord.DailyMinutes();
  v.time_left = s.TimeLeft;
  // The figures are those of the PC the program models, so that they fit
  // their fields: the memory the program could still allocate (the machine
  // profile's figure) within the machine's conventional memory, within the
  // one 64 KB segment that holds a program's texts, and the bytes left on
  // the program's stack within a 64 KB stack segment.
  const MachineProfile* machine = s.io.machine;
  const uint32_t free_bytes = machine != nullptr ? machine->free_memory : 0;
  const uint32_t conventional = machine != nullptr ? machine->conventional_kb * 1024u : 0;
  constexpr uint32_t kSegment = 64 * 1024;
  v.general_memory_kb = FreeMemoryKb(std::min(free_bytes, conventional));
  v.text_memory_kb = FreeMemoryKb(std::min(free_bytes, kSegment));
  const uintptr_t here = sys::StackPosition();
  const uintptr_t session_use = s.StackAtStart > here ? s.StackAtStart - here : 0;
  v.free_stack_bytes = std::max<int64_t>(kModelledStack - static_cast<int64_t>(session_use), 0);

  std::string text;
  text += kEsc;
  text += "[s";
  text += kEsc;
  text += "[1;1H";
  text += kEsc;
  text += "[7m";
  text += StatusLinePicture(v);
  text += kEsc;
  text += "[u";
  text += kEsc;
  text += "[0m";
  ConsolePrint(s, text);
}

}  // namespace korvash
