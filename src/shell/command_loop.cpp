#include "shell/command_loop.h"

#include <algorithm>

#include "base/control_bytes.h"
#include "base/text.h"
#include "host/logs.h"
#include "host/node_file.h"
#include "platform/pc/machine_profile.h"
#include "platform/posix/terminal.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/banners.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

// Bytes of memory the program could still allocate, as the machine profile
// measured them (or the profile file fixed them).
int32_t FreeMemory(const Session& s) {
  if (s.io.machine == nullptr) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(s.io.machine->free_memory, kMaxFreeMemory));
}

// The prompt, one command line, and the command it names.
Next PromptAndRun(Node& s, CommandLoopState& loop) {
  // The prompt is the one on screen while the line is typed, so that Ctrl-T
  // and the operator's redraw key show it again.
  const std::string prompt = CodedText("^CUKorvash:\\>");
  Emit(s, prompt);
  s.screen.CurrentPrompt = prompt;
  std::string line;
  ReadLine(s, line, "");
  s.screen.CurrentPrompt.clear();
  CarrierWatch(s);
  std::string command = NormaliseCommandLine(line);
  return FindCommand(command).run(s, loop, command);
}

}  // namespace

std::string NormaliseCommandLine(std::string_view line) {
  return UpperTrimmed(line);
}

std::string CommandArgument(std::string_view line, size_t position) {
  if (position == 0 || line.size() < position) return {};
  return std::string(line.substr(position - 1));
}

const CommandRow& FindCommand(std::string_view line) {
  std::span<const CommandRow> table = CommandTable();
  for (const CommandRow& row : table) {
    if (row.matches(line)) return row;
  }
  return table.back();
}

void DrawHeader(Node& s) {
  OpeningBanner(s);
  EmitLine(s, CodedText("^C1User Name     : ^C9") + BlankControlBytes(s.UserRecord.UserName()));
  EmitLine(s, CodedText("^C1Memory Status : ^C9") + LongText(FreeMemory(s)) + " bytes available");
  EmitNewLine(s);
  EmitLine(s, CodedText("^C9For assistance, type ^C6HELP^C9 or ^C6?^C0"));
  EmitNewLine(s);
}

void CommandLoop(Node& s, CommandLoopState& loop) {
  const std::string name = s.UserRecord.UserName();
  SetNodeActivity(s, "Korvash " + s.ShellVersion);
  HostLog(s, name + CodedText(" entered Korvash^C0"));
  ShellLog(s, EventLine(s, name + " entered Korvash"));
  loop.TempFileName = s.MainDir + DirTempFileName(s.NodeNumber, sys::GetPid());

  Next next = Next::kHeader;
  for (;;) {
    if (next == Next::kHeader) DrawHeader(s);
    next = PromptAndRun(s, loop);
  }
}

}  // namespace korvash
