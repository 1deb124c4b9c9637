#include "transfer/protocol_menu.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "host/records.h"
#include "host/user_file.h"
#include "platform/dos/dos_fs.h"
#include "term/node.h"
#include "term/output.h"
#include "term/prompts.h"
#include "term/text.h"

namespace korvash {

namespace {

constexpr char kTableName[] = "download.cfg";
constexpr int kRuleLength = 24;

// The offered protocols in record order, with their keys.
struct Menu {
  std::vector<ProtocolRecord> offered;
  // keys[i] belongs to offered[i]: ChooseProtocol uses a key's position as the index of its
  // record, so both must grow together.
  std::string keys;  // one per offered protocol, then "Q?"
  std::string default_name;
};

Menu ReadMenu(Session& s, int16_t batch_only) {
  Menu menu;
  auto resolved = s.io.fs.Resolve(kTableName);
  if (!resolved.is_error() && !resolved.value().exists) (void)s.io.fs.Touch(kTableName);
  // The limit counts records read, not offered: with batch_only set, record 21 stays out even if
  // earlier ones were skipped.
  const int64_t count =
      std::min(s.io.fs.RecordCount(kTableName, ProtocolRecord::kSize).value_or(0), kMaxProtocols);
  const char default_key = s.UserRecord.DefaultProtocol();
  for (int64_t n = 1; n <= count; ++n) {
    std::array<uint8_t, ProtocolRecord::kSize> bytes{};
    auto read = s.io.fs.ReadRecord(kTableName, n, bytes);
    // A failed or short read ends the table; protocols read so far stay on offer.
    if (read.is_error() || read.value() != bytes.size()) break;
    ProtocolRecord record = ProtocolRecord::FromBytes(bytes).release_value();
    if (batch_only != 0 && record.ProtocolBatch() != 1) continue;
    menu.keys += record.ProtocolKey();
    if (record.ProtocolKey() == default_key) menu.default_name = record.ProtocolName();
    menu.offered.push_back(std::move(record));
  }
  menu.keys += "Q?";
  return menu;
}

void ShowList(Node& s, const Menu& menu) {
  RuleLine(s, kRuleLength);
  for (const ProtocolRecord& record : menu.offered) {
    EmitLine(s, "(" + std::string(1, record.ProtocolKey()) + ") " +
                    std::string(record.ProtocolNameRaw()));
  }
  EmitLine(s, "(Q) Quit");
  RuleLine(s, kRuleLength);
}

// The caller's record read afresh, with the new default, written back.
void RememberChoice(Session& s, char key) {
  // When the record can't be read, only the saving is dropped; the choice still holds for this
  // call.
  if (OpenUserFile(s) < 0) return;
  std::optional<UserRecord> stored = ReadUserRecord(s, s.UserRecordNumber);
  if (!stored) return;
  s.UserRecord = *stored;
  s.UserRecord.SetDefaultProtocol(key);
  (void)WriteUserRecord(s, s.UserRecordNumber, s.UserRecord);
}

}  // namespace

std::string ChooseProtocol(Node& s, int16_t batch_only) {
  const Menu menu = ReadMenu(s, batch_only);
  bool show_list = menu.default_name.empty();
  std::string key;
  for (;;) {
    if (show_list) ShowList(s, menu);
    show_list = true;
    std::string answer;
    if (!menu.default_name.empty()) {
      ChoicePrompt(s, answer, menu.keys + '\r',
                   CodedText("^C9Protocol (^C1? for list^C9) [^C1Enter^C9=^C1") +
                       menu.default_name + CodedText("^C9]: "));
    } else {
      ChoicePrompt(s, answer, menu.keys, CodedText("^C9Protocol (^C1? for list^C9): "));
    }
    if (!s.Online) return {};
    EmitNewLine(s);
    if (answer == "Q") return {};
    if (answer != "?") {
      key = answer;
      break;
    }
  }
  const char chosen = key == "\r" ? s.UserRecord.DefaultProtocol() : key.front();
  RememberChoice(s, chosen);
  const size_t position = menu.keys.find(chosen);
  if (position == std::string::npos || position >= menu.offered.size()) return {};
  return menu.offered[position].ProtocolCommand();
}

}  // namespace korvash
