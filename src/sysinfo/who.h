// WHO: one line for every node of the host that is in use.
#pragma once

#include <string>

namespace korvash {

struct Node;
class NodeRecord;

// The listing from control.dat, nodes 0 to NodeCount, through EmitLine (so
// the page length and the pause prompt apply).  When the file holds fewer
// records than that (it could not be opened or completed), the records it
// holds are listed, between the same header and rules.
void WhoListing(Node& s);

// The line of one node, `record_number` counted from 1 (node 0 is record 1);
// a waiting node is shown as user 0 with no name, "Waiting...", and no
// resources mark.
std::string WhoLine(const NodeRecord& record, int record_number);

}  // namespace korvash
