#include "sysinfo/who.h"

#include <string>
#include <string_view>

#include "base/control_bytes.h"
#include "base/text.h"
#include "host/node_file.h"
#include "host/records.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

namespace {

constexpr std::string_view kHeader =
    "^C1    # Name                             Location                 Ch   Baud";
constexpr int kRuleWidth = 75;
constexpr int kActivityWidth = 24;

std::string Rule() {
  return CodedText("^C7") + std::string(kRuleWidth, '\xC4') + CodedText("^C0");
}

}  // namespace

std::string WhoLine(const NodeRecord& record, int record_number) {
  int32_t user = record.NodeUserRecord();
  // The names and activities come from other programs and, in the end,
  // from callers: their control bytes are shown as blanks.
  std::string name = BlankControlBytes(record.NodeUserNameRaw());
  std::string activity = BlankControlBytes(record.NodeActivityRaw());
  int16_t resources = record.NodeResources();
  if (record.NodeWaiting() == -1) {
    user = 0;
    name.assign(name.size(), ' ');
    activity = "Waiting...";
    activity.resize(kActivityWidth, ' ');
    resources = 0;
  }

  std::string user_text = LongText(user);
  if (user_text.size() < 5) user_text.insert(0, 5 - user_text.size(), ' ');

  std::string line =
      user_text + ' ' + name + ' ' + activity + ' ' + FormatNumber(2, record_number - 1) + "  ";
  const int32_t speed = record.ConnectSpeed();
  line += speed == 0 ? std::string(" Local") : " " + LongText(speed);
  if (resources != 0) line += " <L>";
  return line;
}

void WhoListing(Node& s) {
  // Even when the missing records cannot be made, the records that are
  // there are listed.
  (void)OpenNodeFile(s);
  if (s.GraphicsMode >= 2) ClearScreen(s);
  EmitNewLine(s);
  EmitLine(s, CodedText(kHeader));
  EmitLine(s, Rule());

  // The file is looked up once; each record is read from it anew.
  const auto file = FindNodeFile(s);
  const int records = s.HostConfig.NodeCount() + 1;
  for (int number = 1; !file.is_error() && number <= records; ++number) {
    std::optional<NodeRecord> record = ReadNodeRecord(s, file.value(), number);
    if (!record) break;  // the file ends here
    if (record->ConnectSpeed() < 0) continue;
    EmitLine(s, WhoLine(*record, number));
  }
  EmitLine(s, Rule());
}

}  // namespace korvash
