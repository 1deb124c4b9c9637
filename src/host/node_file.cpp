/*
 * Keeps control.dat filled with node records and updates the activity text of this session's node.
 * SetNodeActivity first has OpenNodeFile create the file and append what is lacking, then reads
 * the node's record, changes it and writes it back whole. Failures come back as false or an empty
 * optional, and SetNodeActivity then leaves the activity unchanged.
 */
#include "host/node_file.h"

#include <array>
#include <string>

#include "host/records.h"
#include "host/session.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

namespace {

// ControlDir is joined as it stands, so it must already end with its separator.
std::string NodeFileName(const Session& s) {
  return s.ControlDir + "control.dat";
}

}  // namespace

ErrorOr<ResolvedPath> FindNodeFile(Session& s) {
  return s.io.fs.Resolve(NodeFileName(s));
}

bool OpenNodeFile(Session& s) {
  // Found once: the records are then written by its host path.
  auto resolved = FindNodeFile(s);
  if (resolved.is_error() || resolved.value().is_directory) return false;
  const ResolvedPath& file = resolved.value();
  auto count = s.io.fs.RecordCount(file, NodeRecord::kSize);
  if (count.is_error()) return false;
  if (!file.exists) {
    // The file is made even when it is to get no record, as opening it for
    // random access would make it.
    if (s.io.fs.Touch(NodeFileName(s)).is_error()) return false;
  }
  // Node n has record n + 1, so node 0 needs a record too. With a NodeCount of 4 and 2 records
  // present, records 3 to 5 are written; existing ones are not touched.
  const int64_t wanted = int64_t{s.HostConfig.NodeCount()} + 1;
  const NodeRecord fresh = NodeRecord::New();
  for (int64_t number = count.value() + 1; number <= wanted; ++number) {
    if (s.io.fs.WriteRecord(file, number, fresh.bytes()).is_error()) return false;
  }
  return true;
}

std::optional<NodeRecord> ReadNodeRecord(Session& s, const ResolvedPath& file, int record_number) {
  std::array<uint8_t, NodeRecord::kSize> bytes{};
  auto read = s.io.fs.ReadRecord(file, record_number, bytes);
  // A short read counts as no record, so a partly filled buffer is never parsed.
  if (read.is_error() || read.value() != bytes.size()) return std::nullopt;
  auto record = NodeRecord::FromBytes(bytes);
  if (record.is_error()) return std::nullopt;
  return record.release_value();
}

std::optional<NodeRecord> ReadNodeRecord(Session& s, int record_number) {
  auto file = FindNodeFile(s);
  if (file.is_error()) return std::nullopt;
  return ReadNodeRecord(s, file.value(), record_number);
}

void SetNodeActivity(Session& s, std::string_view text) {
  if (!OpenNodeFile(s)) return;
  const int record_number = s.NodeNumber + 1;
  std::optional<NodeRecord> record = ReadNodeRecord(s, record_number);
  if (!record) return;
  record->SetNodeActivity(text);
  (void)s.io.fs.WriteRecord(NodeFileName(s), record_number, record->bytes());
}

}  // namespace korvash
