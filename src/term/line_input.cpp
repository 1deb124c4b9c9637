#include "term/line_input.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/number_text.h"
#include "host/session_io.h"
#include "platform/clock/clock.h"
#include "platform/clock/waiter.h"
#include "platform/posix/terminal.h"
#include "serial/port.h"
#include "term/node.h"
#include "term/output.h"
#include "term/session_clock.h"
#include "term/status_line.h"

namespace korvash {

namespace {

constexpr int32_t kLeastIdleLimit = 90;
constexpr char kBell = '\x07';

}  // namespace

// Only an open line of a remote node is watched: elsewhere nobody reads it,
// and unread input would end every wait.
void WatchLine(Node& s, bool wanted) {
  int fd = -1;
  if (wanted && !s.LocalMode && s.port.PortIsOpen && s.port.driver != nullptr) {
    fd = s.port.driver->InputFd();
  }
  if (fd == s.port.WatchedLineFd) return;
  if (s.port.WatchedLineFd >= 0) s.io.waiter.Unwatch(s.port.WatchedLineFd);
  if (fd >= 0) s.io.waiter.Watch(fd);
  s.port.WatchedLineFd = fd;
  s.port.WatchedLineIsTerminal = fd >= 0 && sys::IsATty(fd);
}

namespace {

// The key wait's count of idle seconds: the changes of the rounded second
// of the day of the program's clock that a wait waking at every change
// would see.  The wait sleeps through them, so between its wakes they are
// the seconds passed on the waiter's monotonic clock from the moment of the
// next change; a change of the clock that the seconds do not show (a jump
// seen at a wake) counts one, as it did for a wait that woke every second.
class IdleSeconds {
 public:
  explicit IdleSeconds(Node& s) : last_(SecondsOfDay(s)) { Sync(s); }

  // The changes since the last call; `clock_changed`: the clock was set or
  // its file replaced meanwhile.
  int32_t Take(Node& s, bool clock_changed) {
    using namespace std::chrono_literals;
    const int now_rounded = SecondsOfDay(s);
    const Waiter::TimePoint now = s.io.waiter.Now();
    int32_t changes = 0;
    if (now >= next_) {
      changes = static_cast<int32_t>(1 + (now - next_) / 1s);
      next_ += changes * 1s;
    }
    if (changes == 0 && now_rounded != last_) {
      changes = 1;
      Sync(s);
    } else if (clock_changed) {
      Sync(s);
    }
    last_ = now_rounded;
    return changes;
  }

  // When `changes` (at least 1) more changes will have come.
  Waiter::TimePoint After(int32_t changes) const {
    using namespace std::chrono_literals;
    return next_ + (std::max(changes, int32_t{1}) - 1) * 1s;
  }

 private:
  // The next change from a reading of the clock: the rounded value changes
  // at each half second and, once more, at midnight (86400 becomes 0).
  void Sync(Node& s) {
    using namespace std::chrono_literals;
    LocalTime now = s.io.clock.Now();
    bool last_second = now.hour == 23 && now.minute == 59 && now.second == 59;
    int hundredths;
    if (now.hundredths < 50) {
      hundredths = 50 - now.hundredths;
    } else if (last_second) {
      hundredths = 100 - now.hundredths;
    } else {
      hundredths = 150 - now.hundredths;
    }
    next_ = s.io.waiter.Now() + hundredths * 10ms;
  }

  int last_;  // the rounded second last seen
  Waiter::TimePoint next_;
};

// The clock's change descriptors, watched for the life of one key wait.
class ClockWatch {
 public:
  explicit ClockWatch(Node& s) : s_(s), fds_(s.io.clock.ChangeFds()) {
    for (int fd : fds_) s_.io.waiter.Watch(fd);
  }
  ~ClockWatch() {
    for (int fd : fds_) s_.io.waiter.Unwatch(fd);
  }
  ClockWatch(const ClockWatch&) = delete;
  ClockWatch& operator=(const ClockWatch&) = delete;

  // After a wait: whether the clock may have changed during it.
  bool Changed() {
    for (int fd : fds_) {
      if (s_.io.waiter.WasReady(fd)) return s_.io.clock.TakeChanges();
    }
    return false;
  }

 private:
  Node& s_;
  std::vector<int> fds_;
};

// The changes of the rounded second until the caller's time runs out (the
// minute at which the minutes left go below 0); 0 when nothing will run
// out (a chat is open) or it already has.
int32_t ChangesUntilTimeRunsOut(Node& s) {
  if (s.ChatActive) return 0;
  const int32_t minutes = int32_t{s.TimeAllowed} + s.TimeAdjust + 1 - s.TimeOn;
  if (minutes < 1) return 0;
  const int32_t into_minute = SecondsOfDay(s) % 60;
  return (60 - into_minute) + (minutes - 1) * 60;
}

}  // namespace

int WaitKey(Node& s) {
  using namespace std::chrono_literals;
  // The echo of the last key goes to the caller now, not after the key
  // wait's own looks at the clock and the keyboard; keys that already wait
  // are taken first, and their echoes go out together.
  if (!s.LocalMode && !PortCharWaiting(s, s.port)) s.io.waiter.HandOnOutput();
  const int32_t limit = std::max(kLeastIdleLimit, s.HostConfig.IdleLimit());
  const int32_t half = limit / 2;
  IdleSeconds idle(s);
  ClockWatch clock(s);
  int32_t ticks = 0;
  bool rang = false;
  bool timed_out = false;
  bool clock_changed = false;
  int key;
  for (;;) {
    key = PollKey(s);
    const int32_t changes = idle.Take(s, clock_changed);
    if (!s.LocalMode && s.Online) {
      ticks += changes;
      if (!rang && ticks >= half) {
        PortSend(s, s.port, std::string_view(&kBell, 1));
        rang = true;
        ++ticks;  // the bell counts one
      }
      if (ticks >= limit) timed_out = true;
    }
    ReleaseTimeSlice(s);
    if (key != -1 || !s.Online || timed_out) break;
    // Asleep until something is due: the bell or the hang-up, the end of
    // the caller's time, a key, the line, a change of the clock.
    Waiter::TimePoint due = Waiter::kForever;
    if (!s.LocalMode) due = idle.After((rang ? limit : half) - ticks);
    if (const int32_t run_out = ChangesUntilTimeRunsOut(s); run_out > 0) {
      due = std::min(due, idle.After(run_out));
    }
    WatchLine(s);
    // A serial line whose carrier loss may raise no event for the wait is
    // looked at once a second; a socket's hang-up ends the wait itself.
    if (s.port.WatchedLineIsTerminal) due = std::min(due, s.io.waiter.Now() + 1s);
    s.io.waiter.WaitUntil(due);
    clock_changed = clock.Changed();
  }
  if (timed_out) {
    // The caller is hung up; the session ends at the next carrier watch.
    s.Online = false;
    s.port.HungUp = true;
    PortSetDtr(s, s.port, 0);
    Delay(s, 1);
    PortSetDtr(s, s.port, 1);
  }
  if (!s.Online) key = 0;
  return key;
}

namespace {

constexpr int kMaxCodes = 8;
constexpr int kDefaultWidth = 80;
constexpr int kWrapColumn = 78;
constexpr size_t kLeastWrapBlank = 40;  // a blank before this position is no word break
constexpr int kLastTabColumn = 70;
constexpr int kMaxWidth = 32767;
// Room for a masked line: the default width and its colour codes.
constexpr size_t kMaskedCapacity = kDefaultWidth + 2 * kMaxCodes + 16;

// The state of one line being edited.
struct LineEditor {
  Node& s;
  std::string& text;
  bool masked = false;  // "X"
  bool chat = false;    // "W"
  int width = kDefaultWidth;
  // The colour codes typed into this line: slot 0 is the reset.
  int codes[kMaxCodes + 1] = {0};
  int code_count = 0;

  void ForgetCodes() { code_count = 0; }

  void Clear() {
    text.clear();
    Emit(s, s.InputColour);
    ForgetCodes();
  }

  void Backspace(int visible) {
    if (visible == 0 || text.size() == 1) {
      if (visible > 0) EraseChars(s, 1);
      Clear();
    } else if (text[text.size() - 2] == '\x03') {
      // A colour code: back to the colour in force before it.
      text.resize(text.size() - 2);
      if (code_count > 0) {
        --code_count;
        SetColour(s, codes[code_count]);
      }
    } else {
      text.pop_back();
      EraseChars(s, 1);
    }
  }

  // Returns false when the caller went while the code was awaited.
  bool ColourCode() {
    if (code_count >= kMaxCodes) return true;
    int key = WaitKey(s);
    if (!s.Online) return false;
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    int number;
    if (key >= 'A' && key <= 'Z') {
      number = key - 55;
    } else if (key >= '0' && key <= '9') {
      number = key - '0';
    } else {
      return true;  // no code: the key is dropped
    }
    SetColour(s, number);
    text += '\x03';
    text += static_cast<char>(key);
    ++code_count;
    codes[code_count] = number;
    return true;
  }

  void Tab(int visible) {
    if (masked || visible > kLastTabColumn) return;
    std::string blanks(static_cast<size_t>(5 - visible % 5), ' ');
    text += blanks;
    Emit(s, blanks);
  }

  void Centre(int visible) {
    if (!chat || visible >= kWrapColumn) return;
    EraseChars(s, visible);
    text.insert(0, static_cast<size_t>((79 - visible) / 2), ' ');
    Emit(s, text);
  }

  // A character at the end of a full chat line: the last word moves on to
  // the next line with it.
  void WordWrap(char c, int visible) {
    if (!text.empty() && text.back() == ' ') {
      s.screen.WrapCarry = std::string(1, c);
      return;
    }
    size_t from = std::min(static_cast<size_t>(visible), text.size());
    size_t blank = 0;  // position from 1; 0 = none
    for (size_t p = from; p >= kLeastWrapBlank; --p) {
      if (text[p - 1] == ' ') {
        blank = p;
        break;
      }
    }
    if (blank == 0) {
      s.screen.WrapCarry = std::string(1, c);
      return;
    }
    s.screen.WrapCarry = text.substr(blank) + c;
    text.resize(blank - 1);
    EraseChars(s, VisibleLength(s.screen.WrapCarry) - 1);
  }

  // Returns true when the character finishes the line.
  bool Character(char c, int visible) {
    if (chat && visible >= kWrapColumn) {
      WordWrap(c, visible);
      return true;
    }
    if (visible >= width) return false;
    Emit(s, masked ? std::string_view("X") : std::string_view(&c, 1));
    text += c;
    return false;
  }

  void Finish() {
    Emit(s, s.NormalColour + "\r\n");
    if (s.GraphicsMode >= 2) EmitNewLine(s);
    Emit(s, s.NormalColour);
  }
};

}  // namespace

void ReadLine(Node& s, std::string& text, std::string_view mode) {
  LineEditor editor{s, text};

  // The operator's status line, redrawn for each line a remote caller types
  // (not in terminal mode 2).
  if (s.GraphicsMode != 2 && !s.LocalMode) StatusLine(s);

  int64_t number = ReadWholeNumber(mode);
  if (number != 0) {
    editor.width = static_cast<int>(std::min<int64_t>(number, kMaxWidth));
    mode = "";
    if (s.HostConfig.InputFieldShown() != 0 && editor.width > 0) {
      size_t cells = static_cast<size_t>(editor.width);
      Emit(s, "\x03O" + std::string(cells, ' ') + std::string(cells, '\b'));
    }
  }
  editor.masked = mode == "X";
  editor.chat = mode == "W";
  // A password grows in place: a text that grew would leave copies of its
  // start in the memory it gave up, out of reach of the wipe.
  if (editor.masked) text.reserve(kMaskedCapacity);

  Emit(s, s.InputColour);
  if (editor.chat) {
    UpdateClock(s);
    if (s.TimeLeft < 5 && s.TimeLeft != s.LastTimeWarning) {
      EmitLine(s, "***Warning:" + SignedNumberText(s.TimeLeft) + " min(s). left");
      s.LastTimeWarning = s.TimeLeft;
    }
    text = s.screen.WrapCarry;
    Emit(s, text);
  } else {
    text.clear();
  }
  s.screen.WrapCarry.clear();

  for (;;) {
    int key = WaitKey(s);
    if (!s.Online) return;
    int visible = VisibleLength(text);
    switch (key) {
      case 8:
      case 127:
        editor.Backspace(visible);
        break;
      case 24:  // Ctrl-X
        if (visible > 0) EraseChars(s, visible);
        editor.Clear();
        break;
      case 3:   // Ctrl-C
      case 16:  // Ctrl-P
        if (!editor.ColourCode()) return;
        break;
      case 9:
        editor.Tab(visible);
        break;
      case 18:  // Ctrl-R
        editor.Centre(visible);
        break;
      case 13:
        editor.Finish();
        return;
      default:
        if (key < 32) break;
        if (editor.Character(static_cast<char>(key), visible)) {
          editor.Finish();
          return;
        }
        break;
    }
  }
}

}  // namespace korvash
