// DOWNLOAD: checks the name of the file to send and announces it.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "host/logs.h"
#include "platform/dos/disk.h"
#include "platform/dos/dos_fs.h"
#include "serial/port.h"
#include "shell/file_commands.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"
#include "term/output.h"
#include "term/text.h"
#include "transfer/download_run.h"

namespace korvash {

namespace {

constexpr size_t kArgumentPosition = 10;
constexpr int kRuleLength = 30;
constexpr std::string_view kBatchSuffix = "*.*";

// The whole size of a present file (FileSize stops at 2,147,483,647).
int64_t WholeSize(Session& s, const std::string& name, int32_t file_size) {
  auto resolved = s.io.fs.Resolve(name);
  if (resolved.is_error() || resolved.value().is_null_device) return file_size;
  auto status = s.io.fs.disk().Stat(resolved.value().host_path);
  if (status.is_error()) return file_size;
  return std::max<int64_t>(file_size, status.value().size);
}

void Refuse(Node& s, const std::string& text) {
  EmitNewLine(s);
  EmitLine(s, text);
  EmitNewLine(s);
  PausePrompt(s, "");
}

}  // namespace

Next DownloadCommand(Node& s, const std::string& line) {
  std::string name = UpperTrimmed(CommandArgument(line, kArgumentPosition));
  if (name.empty()) {
    EmitNewLine(s);
    EmitLine(s, CodedText("^C9Please enter the complete path and filename you wish to download"));
    ReadLine(s, name, "64");
    CarrierWatch(s);
    name = UpperTrimmed(name);
    if (name.empty()) return Next::kHeader;
  }
  const bool batch = name.ends_with(kBatchSuffix);
  if (name.ends_with('\\')) {
    Refuse(s, CodedText("^C6 ") + name + CodedText("^C9 is a directory, not a filename^C0"));
    return Next::kHeader;
  }
  int64_t size = 0;
  if (!batch) {
    // A name whose directory does not exist (-1) is as absent as a missing
    // file: there is nothing to send.
    const int32_t file_size = s.io.fs.FileSize(name);
    if (file_size <= 0) {
      Refuse(s, CodedText("^C1") + name +
                    CodedText("^C9 was not found on disk, Please try again.^C0"));
      return Next::kHeader;
    }
    size = WholeSize(s, name, file_size);
  }

  EmitNewLine(s);
  RuleLine(s, kRuleLength);
  EmitLine(s, CodedText("^C9Filename :^C1 ") + name);
  if (batch) {
    EmitLine(s, CodedText("^C9File Size:^C1 Batch Download (byte total unavailable)"));
  } else {
    EmitLine(s, CodedText("^C9File Size:^C1 ") + std::to_string(size) + " bytes");
  }
  RuleLine(s, kRuleLength);
  ShellLog(s, "   Download : " + name);
  // Every protocol of the table is offered, for a batch name too.
  DownloadRun(s, 0, name);
  return Next::kHeader;
}

}  // namespace korvash
