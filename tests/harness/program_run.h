// One run of the real program for an end-to-end test.
//
// The program starts under a pseudo-terminal, which is its console (the
// operator's screen and keyboard), with one end of a socket pair as
// descriptor 3, the caller's line when the test asks for one.  It runs in the
// host folder with a clean environment: PATH, HOME (the fixture's), TERM,
// LANG, TZ and the sanitizers' options where the test process has them, the
// drive map, and always KORVASH_CLOCK_FILE, KORVASH_REBOOT and SHELL from the
// fixture, so that nothing of the machine is touched.
//
// Everything each side receives is kept in a transcript.  Expect() waits
// (in poll, never by sleeping) until the transcript holds the bytes after
// the last match.  The destructor kills whatever of the run is still alive
// and reaps it, whatever happened in the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/key_bytes.h"

namespace korvash::testing {

enum class Side { kConsole, kCaller };
inline constexpr Side kConsole = Side::kConsole;
inline constexpr Side kCaller = Side::kCaller;

enum class LineKind {
  kUnset,   // KORVASH_LINE not set (descriptor 3 is still there)
  kRaw,     // KORVASH_LINE=fd:3
  kTelnet,  // KORVASH_LINE=telnet-fd:3
};

struct RunOptions {
  std::vector<std::string> args;  // the command tail, as the program's arguments
  LineKind line = LineKind::kUnset;
  std::optional<std::string> console = "tty";  // KORVASH_CONSOLE; nullopt leaves it unset
  std::optional<std::string> charset;          // KORVASH_CONSOLE_CHARSET
  std::string lang = "C.UTF-8";
  std::string term = "xterm";
  std::optional<std::string> reboot_command;  // default: the fixture's marker command
  std::optional<std::string> shell;           // default: the fixture's marker shell
  // More variables, or other values for the ones above (an empty value sets
  // the variable empty).
  std::map<std::string, std::string> env;
  unsigned short rows = 25;
  unsigned short columns = 80;
  // The program's limit of open descriptors (RLIMIT_NOFILE, soft and hard),
  // set in the child before it runs the program; unset: the test's own.
  std::optional<unsigned long> open_files;
  // For tests of the harness itself: run this program and its arguments
  // (an absolute path) instead of the program under test.
  std::vector<std::string> program;
};

inline constexpr std::chrono::milliseconds kDefaultWait{5000};

// A program at the caller's end of the line (a file-transfer receiver such
// as rz), for ProgramRun::RunCallerProgram.
struct CallerProgram {
  std::vector<std::string> argv;  // argv[0] is looked for on PATH
  std::string directory;          // where it runs
  enum class Via {
    kDirect,       // the caller's socket is its standard input and output
    kRelay,        // a relay of the test copies the bytes both ways
    kTelnetRelay,  // a telnet client of the test: 255 doubled towards the
                   // program under test, its IAC IAC undone and its other
                   // commands dropped on the way back
  } via = Via::kDirect;
  // Through a relay only: once this many bytes came from the program under
  // test, the caller program is killed and the caller either hangs up,
  // sends Ctrl-X ten times (a cancel as a terminal program sends it) or
  // stays connected and never reads again (the run then returns at once).
  enum class Act { kNone, kHangUp, kCancel, kStopReading } act = Act::kNone;
  size_t act_after = 0;
  std::chrono::milliseconds timeout{60000};
};

class ProgramRun {
 public:
  // Starts the run; throws std::runtime_error when it cannot.
  ProgramRun(const HostFixture& host, RunOptions options);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Types on the keyboard (kConsole) or sends from the caller (kCaller).
  // Fails the test when the bytes cannot be delivered within kDefaultWait.
  void Send(Side side, std::string_view bytes);
  // The caller hangs up: the test's end of the socket is shut down.
  void HangUpCaller();
  // The console's window takes a new size (the terminal's foreground
  // process group gets SIGWINCH).
  void ResizeConsole(unsigned short rows, unsigned short columns);
  // Runs `program` on the caller's end of the line, reading the console
  // meanwhile, until it ends (or the act is done, or the time is up, when
  // it is killed).  Its exit status, 128 + the signal when one ended it.
  // The caller's transcript gets nothing of what the program took.
  int RunCallerProgram(const CallerProgram& program);

  // Waits until the bytes arrive on the side after the last match; the
  // failure says what arrived instead, with non-printable bytes escaped.
  ::testing::AssertionResult Expect(Side side, std::string_view bytes,
                                    std::chrono::milliseconds timeout = kDefaultWait);
  // Waits on `side` for the password prompt, types `password` and Enter
  // there, and waits for the command prompt.
  ::testing::AssertionResult LogIn(Side side, const std::string& password) {
    ::testing::AssertionResult prompted = Expect(side, kPasswordPrompt);
    if (!prompted) return prompted;
    Send(side, password + "\r");
    return Expect(side, "Korvash:\\>");
  }
  // Takes in what the program sends on both sides until it has been quiet
  // for `quiet`.
  void Drain(std::chrono::milliseconds quiet) {
    for (;;) {
      const size_t before = transcript(Side::kCaller).size() + transcript(Side::kConsole).size();
      (void)Expect(Side::kCaller, "\x01\x02 nothing sends this", quiet);
      if (transcript(Side::kCaller).size() + transcript(Side::kConsole).size() == before) return;
    }
  }
  // Waits for the program to end: its exit status (128 + the signal when a
  // signal ended it), or nothing when it still runs at the deadline.  What
  // both sides received until the end is in the transcripts.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = kDefaultWait);

  const std::string& transcript(Side side) const { return sides_[Index(side)].transcript; }
  // The part of the transcript after the last match.
  std::string unmatched(Side side) const;
  pid_t pid() const { return pid_; }

 private:
  struct Channel {
    int fd = -1;
    bool open = false;
    std::string transcript;
    size_t matched = 0;  // where the next Expect starts looking
  };
  static size_t Index(Side side) { return side == Side::kConsole ? 0 : 1; }
  static const char* Name(Side side) { return side == Side::kConsole ? "console" : "caller"; }

  // Waits up to `timeout` for something to happen (output on either side, the
  // end of the program, or room to write when `write_fd` is given), takes it
  // in, and returns.
  void Pump(std::chrono::milliseconds timeout, int write_fd = -1);
  void ReadAvailable(Channel& channel);
  void Reap();
  std::string Status() const;

  Channel sides_[2];
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_status_;
};

// Bytes as a readable text: printable ASCII as it is, \r \n \t \e \\ and
// \xHH for the rest.
std::string EscapeBytes(std::string_view bytes);

// The text as a screen shows it: escape sequences (ESC [ ... final byte)
// removed, everything else as it is.
std::string WithoutEscapes(std::string_view text);

}  // namespace korvash::testing
