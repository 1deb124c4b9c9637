// The dispatch table.  The rows are tested strictly in this order on the
// normalised command line; the first whose test holds runs.  "Begins" rows
// take any line that starts with their letters (DIRECTORY is DIR with the
// argument CTORY); "Is" rows take only the whole word.  An argument is the
// rest of the line from a fixed character position (CommandArgument).
//
// Adding a command is one row in its place; its function lives in its own
// cmd_*.cpp (or with the part of the program that carries it out).
#include <algorithm>
#include <cstddef>

#include "shell/command_loop.h"
#include "shell/file_commands.h"
#include "shell/system_commands.h"
#include "term/output.h"

namespace korvash {

namespace {

// A command word as a template argument, so that each test is a plain
// function.
template <size_t N>
struct Word {
  constexpr Word(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
  char chars[N];
};

template <Word W>
bool Is(std::string_view line) {
  return line == W.view();
}

template <Word A, Word B>
bool IsEither(std::string_view line) {
  return line == A.view() || line == B.view();
}

template <Word W>
bool Begins(std::string_view line) {
  return line.starts_with(W.view());
}

bool IsEmpty(std::string_view line) {
  return line.empty();
}

bool HelpMatches(std::string_view line) {
  return line.starts_with("HEL") || line == "?";
}

bool Anything(std::string_view) {
  return true;
}

// What each row runs: the command, then where the loop comes back to.

// A command that needs nothing of the loop's own state.
template <Next (*Command)(Node&, const std::string&)>
Next Plain(Node& s, const CommandLoopState&, const std::string& line) {
  return Command(s, line);
}

Next Time(Node& s, const std::string&) {
  TimeCommand(s);
  return Next::kPrompt;
}

Next Bye(Node& s, const std::string&) {
  LogOff(s);
}

Next Date(Node& s, const std::string&) {
  DateCommand(s);
  return Next::kPrompt;
}

Next Help(Node& s, const std::string& line) {
  HelpCommand(s, line);
  return Next::kHeader;
}

Next Cls(Node&, const std::string&) {
  return Next::kHeader;
}

Next EmptyLine(Node&, const std::string&) {
  return Next::kPrompt;
}

Next Exit(Node& s, const std::string&) {
  ExitToHost(s);
}

Next BadCommand(Node& s, const std::string&) {
  EmitLine(s, "Bad Command or Filename:");
  EmitNewLine(s);
  return Next::kPrompt;
}

// The rows, numbered in their fixed order.
const CommandRow kTable[] = {
    /* 1 */ {"DIR", Begins<"DIR">, DirCommand},
    /* 2 */ {"SYSINFO", Is<"SYSINFO">, Plain<SysinfoCommand>},
    /* 3 */ {"SHOW", Begins<"SHOW">, Plain<ShowCommand>},
    /* 4 */ {"TIME", Is<"TIME">, Plain<Time>},
    /* 5 */ {"BYE", IsEither<"BYE", "G">, Plain<Bye>},
    /* 6 */ {"DATE", Is<"DATE">, Plain<Date>},
    /* 7 */ {"VIEW", Is<"VIEW">, Plain<ViewCommand>},
    /* 8 */ {"HELP", HelpMatches, Plain<Help>},
    /* 9 */ {"TYPE", Begins<"TYP">, Plain<TypeCommand>},
    /* 10 */ {"COPY", Begins<"COP">, Plain<CopyCommand>},
    /* 11 */ {"MOVE", Begins<"MOV">, Plain<MoveCommand>},
    /* 12 */ {"CLS", Is<"CLS">, Plain<Cls>},
    /* 13 */ {"REBOOT", Is<"REBOOT">, Plain<RebootCommand>},
    /* 14 */ {"WHO", Is<"WHO">, Plain<WhoCommand>},
    /* 15 */ {"DOWNLOAD", Begins<"DOW">, Plain<DownloadCommand>},
    /* 16 */ {"MEM", IsEither<"MEM", "MEMORY">, Plain<MemCommand>},
    /* 17 */ {"", IsEmpty, Plain<EmptyLine>},
    /* 18 */ {"EXIT", IsEither<"EXIT", "Q">, Plain<Exit>},
    /* 19 */ {"BAD", Anything, Plain<BadCommand>},
};

}  // namespace

std::span<const CommandRow> CommandTable() {
  return kTable;
}

}  // namespace korvash
