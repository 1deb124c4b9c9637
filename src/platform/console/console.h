// The local console: the operator's screen and keyboard.
//
// Output is code page 437 with ANSI escape sequences; the console shows it
// (as UTF-8 when its charset is utf8) on the operator's terminal.  Output is
// buffered and goes out on Flush() or when the buffer fills; every wait of
// the program hands it on first (BeforeWait).  Keys are read without
// waiting.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/keys.h"
#include "base/result.h"
#include "platform/posix/processes.h"

namespace korvash {

class Console {
 public:
  virtual ~Console() = default;

  virtual void Write(std::string_view cp437) = 0;
  // Returns once everything written so far is on the screen.
  virtual void Flush() = 0;
  // The program is about to block in a wait: what is buffered goes out
  // while it waits, and the wait does not wait for the screen to take it
  // (a caller's echo is not held up by the operator's screen).  Flush()
  // still waits until it is written.
  virtual void BeforeWait() { Flush(); }
  // A message of the program's own, on a line of its own: a line end first
  // when the cursor may stand on a line that holds text, then the text and
  // CR LF, flushed.
  virtual void WriteOwnLine(std::string_view text) {
    Write(text);
    Write("\r\n");
    Flush();
  }

  // The next key, if one has arrived; never waits.
  virtual std::optional<Key> ReadKey() = 0;

  // For the program's waits: the descriptor to poll for keys (-1: none) and,
  // when a lone Escape is being told apart from a sequence or keys read
  // with others wait to be taken, the moment at which ReadKey must be asked
  // again even if nothing arrives (a past moment: at once).
  virtual int InputFd() const = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> KeyDeadline() const = 0;

  // The console has hung up or reached end of file: nobody is at the keys.
  virtual bool Gone() const = 0;
  // Whether anybody could type (false for KORVASH_CONSOLE=none).
  virtual bool HasKeyboard() const = 0;

  // Descriptor of the screen for child programs (the command interpreter's
  // external programs and the operator's shell); -1 when output is
  // discarded.  Suspend() gives the terminal back in its own modes for a
  // child that reads the keyboard, Resume() takes it again; after a child
  // the cursor may stand anywhere.
  virtual int ScreenFd() const = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Leaves the screen as a program that takes the terminal over expects
  // it: default attributes and the cursor at the start of a fresh line
  // (as on the program's way out), flushed.
  virtual void HandOver() { Flush(); }

  // For a console served to operators elsewhere (socket:PATH): the waits
  // call Serve() when InputFd() was ready, and the console does there what
  // its peers asked (new operators, their keys, output that could not go
  // out at once).  Nothing for the other kinds.
  virtual void Serve() {}
  // Whether a keyboard may come later though there is none now (an
  // operator who attaches to a socket console).
  virtual bool KeyboardMayCome() const { return false; }
  // Whether the console runs the operator's shell itself, on a terminal of
  // its own (RunShell), rather than leaving the terminal at ScreenFd() to
  // it.  RunShell runs `program` there, relays its screen and the keyboard
  // until it ends, and gives its exit status.
  virtual bool RunsShellItself() const { return false; }
  virtual ErrorOr<int> RunShell(const std::string& program) {
    return Error::Message("no console for the operator's shell " + program);
  }
};

enum class ConsoleCharset { kUtf8, kCp437 };

struct ConsoleOptions {
  // KORVASH_CONSOLE: "tty", "none", "fd:N" or "socket:PATH"; empty = the
  // default.
  std::string spec;
  // The node's number, which names its socket in a folder (socket:PATH).
  int node = 0;
  // KORVASH_CONSOLE_CHARSET: "utf8" or "cp437"; empty = from the locale.
  std::string charset;
  // Descriptors of the caller's line, which the console must never share
  // (stdin and stdout for a stdio line, the line's descriptor for fd:N).
  std::vector<int> line_fds;
  std::string line_device;  // the tty: device of the caller's line, if any
  // TERM: the Linux console and rxvt number the shifted function keys as
  // their F11 to F20.
  std::string term;
  // What a child the console starts itself gets (the operator's shell under
  // socket:PATH): the limits the program started with.
  sys::ChildLimits child_limits;
};

// Opens the console as KORVASH_CONSOLE says (falling back to none when
// /dev/tty cannot be opened, is the caller's line, or belongs to another
// job), puts a terminal into raw mode and arranges that its modes are
// restored on every exit: the console's destructor, exit(), and the signal
// handlers (signals_posix.h), which it installs when it takes a terminal.
// SIGTERM and SIGHUP are only recorded there; the program ends through its
// normal way out and the modes come back with it.  The console's screen gets
// a home move after every clear of the whole screen (as the DOS screen
// driver did), and at the end the default attributes and the cursor at the
// start of a fresh line; keys not read by then are dropped.  Errors: a malformed
// KORVASH_CONSOLE or KORVASH_CONSOLE_CHARSET, fd:N not open, or a terminal
// at fd:N whose modes cannot be set.
ErrorOr<std::unique_ptr<Console>> OpenPosixConsole(const ConsoleOptions& options);

}  // namespace korvash
