// The command interpreter: carries out the DOS command lines the program
// runs (DIR and COPY listings, TIME and DATE, the transfer programs).
//
// It is the program's own and never a POSIX shell.  A command line is split
// into words; the first word names a built-in command (matched without
// regard to letter case against one table) or else an external program,
// which is found on PATH and started directly.  Nothing in the command line
// redirects, chains or substitutes: '>', '<', '|', '&', ';', '$', backquotes
// and newlines are ordinary characters of a word.  Redirections are only
// ever the program's own and are passed apart from the command line.
//
// Words: blanks (space and tab) separate words; a double quote anywhere in a
// word toggles grouping, so blanks between quotes belong to the word, and
// the quotes themselves are removed ("a b"c is the one word `a bc`, "" an
// empty word).
//
// Switches, for built-ins: in a word that holds no backslash and does not
// begin with a drive ("C:"), each '/' outside quotes starts a switch that
// runs to the next such '/', as DOS splits them: `dir/w` is `dir` and `/w`,
// `/o/g` is `/o` and `/g`, `copy a/b c` is `copy`, `a`, `/b` and `c`.  A word
// with a backslash or a drive is a path and keeps its slashes (`C:\X/Y`).
// External programs get the words without this split (their own options
// are theirs to read), except that the command word itself is looked for as
// a built-in by its part before a switch.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/clock/clock.h"
#include "platform/command/spawn.h"
#include "platform/console/console.h"
#include "platform/dos/disk.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

// What the interpreter and its built-ins say when no descriptor is left
// (DOS error 4).
inline constexpr std::string_view kTooManyOpenFiles = "Too many open files";

struct CommandWord {
  std::string text;        // quotes removed
  bool is_switch = false;  // a switch split off by the rule above; text begins with '/'
  bool operator==(const CommandWord&) const = default;
};

// The words of a command line, quotes removed (what an external program's
// argv is made of).
std::vector<std::string> SplitCommandWords(std::string_view line);
// The words with switches split off (what a built-in gets).
std::vector<CommandWord> SplitCommandSwitches(std::string_view line);

// A word that names a DOS path: it holds a backslash or begins with a drive
// letter and a colon.
bool IsDosPathWord(std::string_view word);
bool HasDosWildcard(std::string_view name);
// DOS file-name matching, without regard to letter case.  Name and pattern
// are split at their last dot into a name part and an extension (none when
// there is no dot); each part matches by itself: '?' is any one character,
// or none at the end of the part, and '*' matches the rest of the part
// (what follows it in that part of the pattern is not looked at).  So `*.*`
// matches every name, `*` and `*.` only names without an extension, and
// `A?.TXT` both `A.TXT` and `AB.TXT`.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);
// The host paths of the files (not directories) that a DOS path with
// wildcards in its last part names, sorted by name; empty when nothing
// matches or the directory cannot be found.
std::vector<std::string> ExpandDosWildcard(DosFs& fs, std::string_view dos_pattern);

// The program's own redirections of a command.
struct Redirections {
  std::string output;   // DOS path for standard output ("NUL" allowed); empty: the screen
  bool append = false;  // ">>" instead of ">"
  std::string input;    // DOS path for standard input; empty: nothing (end of file at once)
  // An external program only: a descriptor that becomes its standard input
  // and output where no file is given above (the download run hands the
  // caller's line over this way); -1: none.  Built-ins do not use it.
  int program_stdio_fd = -1;
  // Its standard output when that is another descriptor than its input (a
  // line on standard input and output); -1: program_stdio_fd.
  int program_output_fd = -1;
  // An external program only: what the caller does while it runs (spawn.h).
  ChildWatch* program_watch = nullptr;

  // Redirections().WithOutput("C:\\BBS\\KORVASH.TMP"): a copy with one part set.
  Redirections WithOutput(std::string dos_path, bool append_to_it = false) const {
    Redirections copy = *this;
    copy.output = std::move(dos_path);
    copy.append = append_to_it;
    return copy;
  }
  Redirections WithInput(std::string dos_path) const {
    Redirections copy = *this;
    copy.input = std::move(dos_path);
    return copy;
  }
  Redirections WithProgramStdio(int fd) const {
    Redirections copy = *this;
    copy.program_stdio_fd = fd;
    return copy;
  }
  Redirections WithProgramStdio(int in, int out) const {
    Redirections copy = WithProgramStdio(in);
    copy.program_output_fd = out == in ? -1 : out;
    return copy;
  }
  Redirections WithProgramWatch(ChildWatch* watch) const {
    Redirections copy = *this;
    copy.program_watch = watch;
    return copy;
  }
};

// A built-in command's standard output: the screen, a file or nothing.
class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  virtual void Write(std::string_view cp437) = 0;
};

struct BuiltinContext {
  std::string_view command;            // the command word as written
  std::span<const CommandWord> words;  // the words after it
  // Everything after the command word, as it stands (leading blanks and
  // quotes kept).  TIME and DATE read their value from here: '/' separates
  // the parts of a date and would otherwise be split off as a switch.
  std::string_view tail;
  CommandOutput& out;
  ReadStream& in;  // the redirected input; an empty stream when none
  // The screen, whatever the redirection: for messages that must be seen.
  // A built-in never reads the keyboard.
  Console& console;
  DosFs& fs;
  Clock& clock;
};

using BuiltinFunction = void (*)(BuiltinContext& context);

struct BuiltinCommand {
  std::string_view name;  // lower case
  BuiltinFunction run;
};

// The program's built-in commands (interpreter_builtins.cpp): adding one is
// one entry there.
std::span<const BuiltinCommand> DefaultBuiltins();

struct InterpreterServices {
  DosFs& fs;
  Console& console;
  Clock& clock;
  Spawner& spawner;
  std::string search_path;  // PATH
  // The operator's shell: $SHELL, else /bin/sh.
  std::string operator_shell = "/bin/sh";
};

class Interpreter {
 public:
  explicit Interpreter(InterpreterServices services,
                       std::span<const BuiltinCommand> builtins = DefaultBuiltins());

  // Carries out one command line and waits for it to end.  Its screen output
  // goes to the console (flushed before an external program starts, which
  // writes to the console's screen descriptor itself).  What DOS would say
  // goes to the console as DOS said it, and the call fails afterwards: a
  // command word that names no built-in and no program ("Bad command or file
  // name"), an input file that cannot be read ("File not found"), an output
  // file that cannot be made ("File creation error"), output that did not
  // all reach its file ("Insufficient disk space" when the disk is full);
  // any of them for want of a descriptor is "Too many open files".  An
  // external program's exit status is not looked at; an empty line does
  // nothing.
  ErrorOr<void> Run(std::string_view command_line, const Redirections& redirections = {});
  // The same for a command already split into words (none of them is split
  // again, a blank or a quote in one stays part of it).  A built-in gets the
  // words after the first as its words, those beginning with '/' as
  // switches, and their text joined by blanks as its tail.
  ErrorOr<void> RunWords(std::vector<std::string> words, const Redirections& redirections = {});

  // The interpreter with no command: the operator's shell on the console's
  // terminal, in the terminal's own modes, until the operator leaves it;
  // the console's modes are the program's again afterwards.  Fails when
  // there is no console screen or the shell cannot be started (the reason
  // is on the console).
  ErrorOr<void> RunOperatorShell();

 private:
  ErrorOr<void> RunBuiltin(const BuiltinCommand& builtin, std::string_view command,
                           std::span<const CommandWord> words, std::string_view tail,
                           const Redirections& redirections);
  ErrorOr<void> RunExternal(std::vector<std::string> words, const Redirections& redirections);
  // A DOS path word as the host path it names; the word itself when it is
  // not a path on a mapped drive.
  std::string HostWord(const std::string& word);
  ErrorOr<void> Say(std::string_view message, Error error);
  // Where the program's own redirections lead, checked the same way for a
  // built-in and for an external program: the input must be a file (or the
  // null device), the output must not be a directory.  What DOS would say
  // is on the screen when it fails.
  struct RedirectedStream {
    enum class Kind { kNone, kNull, kFile } kind = Kind::kNone;
    std::string host_path;
  };
  struct RedirectedStreams {
    RedirectedStream input, output;
  };
  ErrorOr<RedirectedStreams> ResolveRedirections(const Redirections& redirections);

  InterpreterServices services_;
  std::span<const BuiltinCommand> builtins_;
};

}  // namespace korvash
