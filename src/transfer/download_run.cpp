#include "transfer/download_run.h"

#include <memory>
#include <string>
#include <vector>

#include "base/control_bytes.h"
#include "base/text.h"
#include "host/node_file.h"
#include "host/session_io.h"
#include "platform/command/interpreter.h"
#include "platform/command/spawn.h"
#include "platform/line/link.h"
#include "platform/posix/processes.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/node.h"
#include "term/output.h"
#include "term/show_file.h"
#include "transfer/protocol_command.h"
#include "transfer/protocol_menu.h"

namespace korvash {

namespace {

constexpr int kSettleSeconds = 2;

// The caller's line carried while the transfer program runs.  A caller
// who hangs up, and a signal for the program (a hang-up, a request to end),
// stop the program; what they mean for the session is decided once the
// port is the session's again.
class LineWatch : public ChildWatch {
 public:
  explicit LineWatch(LentLine& line) : line_(line) {}
  bool WhileRunning(int child_end_fd) override {
    return line_.Carry(child_end_fd) == LentLineEnd::kChildEnded;
  }

 private:
  LentLine& line_;
};

// The operator's line on the local screen while the transfer runs (the
// record's texts come without their trailing blanks, and with their
// control bytes blanked: other programs write the record).
std::string CallerLine(const Session& s) {
  const int level = s.UserRecord.SecurityLevel();
  return BlankControlBytes("#" + std::to_string(s.UserRecordNumber) + " " +
                           s.UserRecord.UserHandle() + " (" + s.UserRecord.UserName() + ") SL" +
                           (level < 0 ? "" : " ") + std::to_string(level) + " ");
}

// The template's words, each filled in by itself: what the values bring
// (the caller's file name above all) can never add words or options.
std::vector<std::string> CommandWords(const Node& s, std::string_view command,
                                      std::string_view file_name) {
  std::vector<std::string> words = SplitCommandWords(command);
  const PlaceholderValues values = TransferValues(s, s.port.channel, file_name);
  for (std::string& word : words) ExpandPlaceholders(word, values);
  return words;
}

void RunTransfer(Node& s, std::string_view command, std::string_view file_name) {
  if (s.port.channel.CommPort != 0) PortClose(s, s.port);
  // The line is the link's; the port's driver lends it, closed or not.
  std::unique_ptr<LentLine> lent;
  if (auto lent_line = PortLend(s.port); lent_line.is_error()) {
    ConsolePrint(
        s, "The caller's line could not be handed over: " + lent_line.error().message() + "\r\n");
  } else {
    lent = lent_line.release_value();
  }
  Redirections redirections;
  std::unique_ptr<LineWatch> watch;
  if (lent != nullptr) {
    watch = std::make_unique<LineWatch>(*lent);
    redirections = redirections.WithProgramStdio(lent->input_fd(), lent->output_fd())
                       .WithProgramWatch(watch.get());
  }
  RunDosCommand(s, CommandWords(s, command, file_name), redirections);
  watch.reset();
  lent.reset();

  if (s.port.channel.CommPort != 0) OpenPortOrEnd(s);
}

// The caller's name as a whole DOS path ("-Y" in C:\FILES is C:\FILES\-Y),
// which the interpreter hands the program as the host's absolute path, or
// as the files it matches when it is a batch name: no name the caller types
// reaches the program as an option.  Empty when the name leads nowhere or
// a batch name matches no file.
std::string WholeDosName(Session& s, const std::string& file_name) {
  auto resolved = s.io.fs.Resolve(file_name);
  if (resolved.is_error()) return {};
  const std::string& whole = resolved.value().dos_path;
  if (HasDosWildcard(DosLastPart(whole)) && ExpandDosWildcard(s.io.fs, whole).empty()) return {};
  return whole;
}

}  // namespace

void DownloadRun(Node& s, int16_t batch_only, const std::string& file_name) {
  if (file_name.empty()) return;
  const std::string chosen = ChooseProtocol(s, batch_only);
  if (chosen.empty()) return;
  std::string command = chosen;
  ExpandProtocolCommand(s, s.port.channel, command, file_name);

  EmitNewLine(s);
  EmitLine(s, CodedText("^C9Ready to Send File(s) (^C1Ctrl-X to Cancel^C9)"));
  SetNodeActivity(s, "Downloading");
  if (s.LocalMode) {
    EmitLine(s, command);
  } else {
    if (auto log = sys::GetEnv("DSZLOG"); log && !log->empty()) DeleteFile(s, *log);
    ClearLocalScreen(s);
    ConsolePrint(s, CallerLine(s) + "\r\n");
    if (const std::string whole = WholeDosName(s, file_name); !whole.empty()) {
      RunTransfer(s, chosen, whole);
    } else {
      EmitLine(s, CodedText("^C1") + file_name +
                      CodedText("^C9 was not found on disk, Please try again.^C0"));
    }
    Delay(s, kSettleSeconds);
    PortFlushInput(s, s.port);
    ClearLocalScreen(s);
    EmitNewLine(s);
  }
  EmitNewLine(s);
}

}  // namespace korvash
