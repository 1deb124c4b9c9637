// The host's node control file control.dat: one record per node.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

struct Session;
class NodeRecord;

// The node file's place: for a run of records read from one look-up (the
// host path is opened again for each record).
ErrorOr<ResolvedPath> FindNodeFile(Session& s);
// Creates the missing records (NodeCount + 1 in all).  Returns false when
// the file cannot be opened or written.
bool OpenNodeFile(Session& s);
// Record `record_number` (from 1), if the file holds it.
std::optional<NodeRecord> ReadNodeRecord(Session& s, int record_number);
std::optional<NodeRecord> ReadNodeRecord(Session& s, const ResolvedPath& file, int record_number);
void SetNodeActivity(Session& s, std::string_view text);

}  // namespace korvash
