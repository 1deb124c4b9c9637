// The host's node control file control.dat: one record per node.
#pragma once

#include <optional>
#include <string_view>

namespace korvash {

struct Session;
class NodeRecord;

// Creates the missing records (NodeCount + 1 in all).  Returns false when
// the file cannot be opened or written.
bool OpenNodeFile(Session& s);
// Record `record_number` (from 1), if the file holds it.
std::optional<NodeRecord> ReadNodeRecord(Session& s, int record_number);
void SetNodeActivity(Session& s, std::string_view text);

}  // namespace korvash
