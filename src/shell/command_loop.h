// The command loop: header, prompt, dispatch.
//
// The commands are recognised by one table (command_table.cpp), tested in
// its fixed order; the first row whose test holds runs, and says whether the
// loop comes back to the header or to the prompt.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvash {

struct Node;

// The command loop's own state, beside the node's.
struct CommandLoopState {
  // The file DIR lists into: MainDir and a name of the node's and the
  // process's (DirTempFileName), set when the loop starts.
  std::string TempFileName;
};

[[noreturn]] void CommandLoop(Node& s, CommandLoopState& loop);

// Where a command comes back to.
enum class Next { kHeader, kPrompt };

// One row of the dispatch table.
struct CommandRow {
  const char* name;
  bool (*matches)(std::string_view line);
  Next (*run)(Node& s, const CommandLoopState& loop, const std::string& line);
};

// The dispatch table in its order; the last row takes every line.
std::span<const CommandRow> CommandTable();
// The first row whose test holds for a normalised command line.
const CommandRow& FindCommand(std::string_view line);

// The command line as the table tests it: the letters a to z upper-cased and
// the trailing blanks removed; leading blanks and every other byte are kept.
std::string NormaliseCommandLine(std::string_view line);
// The argument of a command: the rest of the line from `position` on
// (counted from 1); empty when the line is shorter.
std::string CommandArgument(std::string_view line, size_t position);

// The header screen: the opening banner, the caller's name, the free memory
// and the hint for help.
void DrawHeader(Node& s);

// EXIT and Q: the exit log lines, the closing banner, back to the host with
// the caller still connected.
[[noreturn]] void ExitToHost(Node& s);
// G and BYE: the closing texts with the session's length, then the hang-up
// of a remote caller, and back to the host.
[[noreturn]] void LogOff(Node& s);

}  // namespace korvash
